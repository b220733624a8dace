// The simulation engine's scripted scenario: a few aircraft on smooth closed tracks and some
// ground objects over an area, as simulation messages per half step of the engine's clock.
#pragma once

#include <string>
#include <vector>

namespace simengine {

// The area the scenario plays in, as in the new-area message: arc-minutes, longitude positive
// west.
struct Area {
    int west = 4800;
    int north = 2700;
    int eastWest = 60;
    int northSouth = 60;
};

// Reads "W,N,EW,NS" (four integers, extents positive); false when the text is not that.
bool parseArea(const char *text, Area &area);

// One simulation message: its ID and payload (without header).
struct Message {
    unsigned char id = 0;
    std::vector<unsigned char> payload;
};

// Deterministic script: the same area and step length always give the same messages.
//
// Time runs in half steps. At every even half step (while not paused) each shown aircraft gets
// a motion segment to where its track is one step later; every REFRESH half steps the ground
// objects and aircraft are announced again with their current positions, so that viewers that
// start or load a scene later show them too. The UFO hides and shows again, the foe's class
// changes for a while, and all motion pauses mid-segment and resumes three steps later.
class Scenario {
public:
    static constexpr int REFRESH = 20;
    static constexpr int HIDE_AT = 40, SHOW_AT = 60, HIDE_PERIOD = 80;
    static constexpr int RECLASS_AT = 60, RECLASS_PERIOD = 120;
    static constexpr int PAUSE_AT = 61, RESUME_AT = 67, PAUSE_PERIOD = 100;

    Scenario(const Area &area, double stepSeconds);

    // The messages of half step h; call with h = 0, 1, 2, ... in order.
    std::vector<Message> at(long h);

    // Position of aircraft i (0 to 2) after t simulated seconds: arc-minutes and altitude.
    void aircraftPosition(int i, double t, double &lon, double &lat, double &alt) const;

    static const char *const aircraftNames[3];
    static const char *const groundNames[3];

private:
    void announce(std::vector<Message> &out);

    Area area_;
    double step_;
    long steps_ = 0; // segments completed in simulated time
    bool paused_ = false;
    bool ufoHidden_ = false;
    unsigned char foeClass_ = 1;
};

} // namespace simengine
