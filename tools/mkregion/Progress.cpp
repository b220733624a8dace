// The terminal progress bar, redrawn in place with a carriage return on standard error.
#include "tools/mkregion/Progress.h"

#include <cstdio>

namespace region {

namespace {

std::string clock(double seconds)
{
    // The time is rounded to whole seconds and shown as m:ss: 125.6 gives 126 and "2:06".
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

Progress::Progress(const std::string &label_, long total_, bool quiet_)
    : label(label_), total(total_ > 0 ? total_ : 1), quiet(quiet_),
      start(std::chrono::steady_clock::now()), lastDraw(start)
{
    draw(0);
}

Progress::~Progress()
{
    if (!quiet)
        std::fputc('\n', stderr);
}

void Progress::update(long done)
{
    const auto now = std::chrono::steady_clock::now();
    // Redraws come at most every 200 ms, but the final count always draws.
    if (done < total && now - lastDraw < std::chrono::milliseconds(200))
        return;
    lastDraw = now;
    draw(done);
}

void Progress::draw(long done)
{
    // Skipping a count already shown avoids identical redraws.
    if (quiet || done == shown)
        return;
    shown = done;
    constexpr int width = 30;
    // The bar fills by integer division: done 50 of total 200 gives 1500 / 200 = 7 of 30 marks.
    const int filled = static_cast<int>(width * done / total);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string remaining =
        done > 0 ? clock(elapsed * static_cast<double>(total - done) / done) : "?";
    std::fprintf(stderr, "\r%-10s [%s%s] %ld/%ld  %s elapsed, %s left ", label.c_str(),
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 std::string(static_cast<std::size_t>(width - filled), '.').c_str(), done, total,
                 clock(elapsed).c_str(), remaining.c_str());
    std::fflush(stderr);
}

} // namespace region
