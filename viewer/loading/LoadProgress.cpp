// The viewer's loading status line.
#include "viewer/loading/LoadProgress.h"

#include <cstdio>

namespace {

// Values of a million bytes or more are shown in MB with one decimal and smaller ones in kB,
// rounded up. For example, 2500000 gives "2.5 MB", 1500 gives "2 kB" and 0 gives "0 kB".
std::string amount(long long bytes)
{
    char text[32];
    if (bytes >= 1000 * 1000)
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1.0e6);
    else
        std::snprintf(text, sizeof text, "%lld kB", (bytes + 999) / 1000);
    return text;
}

} // namespace

void LoadProgress::beginIfIdle()
{
    // A load after a quiet spell counts from zero; a failure already shown goes with it.
    if (!active())
        clear();
}

void LoadProgress::changed()
{
    if (onChange)
        onChange();
}

void LoadProgress::fetchStarted(const char *)
{
    beginIfIdle();
    ++started;
    changed();
}

void LoadProgress::fetchReceived(long long n)
{
    if (n <= 0)
        return;
    bytes += n;
    changed();
}

void LoadProgress::fetchEnded(const char *url, bool itemFailed, const char *why)
{
    // An end with no matching start is not counted, so ended never passes started and the "x/y"
    // counts stay consistent.
    if (ended < started)
        ++ended;
    if (itemFailed) {
        ++failed;
        lastFailure =
            std::string(url ? url : "") + (why && *why ? std::string(" (") + why + ")" : "");
    }
    changed();
}

void LoadProgress::buildsStarted(int tiles)
{
    // A zero or negative count neither starts a new load nor notifies the listener.
    if (tiles <= 0)
        return;
    beginIfIdle();
    building += tiles;
    changed();
}

void LoadProgress::buildEnded()
{
    if (building > 0)
        --building;
    changed();
}

void LoadProgress::setLayer(const std::string &key)
{
    layer = key;
    changed();
}

void LoadProgress::clear()
{
    started = ended = failed = building = 0;
    bytes = 0;
    lastFailure.clear();
}

std::string LoadProgress::text() const
{
    std::string line;
    // While anything is pending, the line reads like "Loading: 3/5 items, 12 kB, layer k, building
    // 2 tiles".
    if (active()) {
        line = "Loading: " + std::to_string(ended) + "/" + std::to_string(started) + " items, " +
               amount(bytes);
        if (!layer.empty())
            line += ", layer " + layer;
        if (building > 0)
            line += ", building " + std::to_string(building) + (building == 1 ? " tile" : " tiles");
    } else if (failed > 0) {
        line =
            "Loaded " + std::to_string(ended - failed) + "/" + std::to_string(started) + " items";
    }
    if (failed > 0)
        line += "; " + std::to_string(failed) + " failed, last: " + lastFailure;
    return line;
}
