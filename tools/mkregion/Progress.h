// A progress bar on the terminal: steps done of the total, elapsed and estimated remaining time.
#pragma once

#include <chrono>
#include <string>

namespace region {

class Progress {
public:
    // A bar for one step named label with total units of work; silent when quiet.
    Progress(const std::string &label, long total, bool quiet);
    // Ends the bar's line.
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Records done units (of the total); redraws at most a few times a second and at the end.
    void update(long done);

private:
    void draw(long done);

    std::string label;
    long total;
    bool quiet;
    long shown = -1;
    std::chrono::steady_clock::time_point start, lastDraw;
};

} // namespace region
