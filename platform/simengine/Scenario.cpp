// The simulation engine's scripted scenario.
#include "platform/simengine/Scenario.h"

#include "protocol/SimPayload.h"

#include <cmath>
#include <cstdio>

namespace simengine {

namespace {

constexpr double PI = 3.14159265358979323846;

// Pads the values with zeros to five, so callers pass only the leading ones; a ground object, for
// example, gets its longitude and latitude followed by three zeros.
Message make(unsigned char id, unsigned char kind, const std::string &name,
             std::vector<double> values = {})
{
    values.resize(5, 0.0);
    return Message{id, encodeSimPayload(id, kind, name, values.data())};
}

} // namespace

// Index 1 is the aircraft whose class toggles and index 2 the one that hides and shows; at() and
// announce() refer to them by these indices.
const char *const Scenario::aircraftNames[3] = {"Falcon", "Raven", "Saucer"};
const char *const Scenario::groundNames[3] = {"Base North", "Radar East", "Convoy"};

// Accepts exactly four comma-separated integers with nothing after them: %n records how many
// characters the four took, and any character at that position rejects the text. Extents must be
// positive and at most 21600 east-west and 10800 north-south; the west edge must lie within ±10800
// and the north edge within ±5400. On failure area is left unchanged.
bool parseArea(const char *text, Area &area)
{
    if (text == nullptr)
        return false;
    Area a;
    int used = 0;
    if (std::sscanf(text, "%d,%d,%d,%d%n", &a.west, &a.north, &a.eastWest, &a.northSouth, &used) !=
            4 ||
        text[used] != '\0' || a.eastWest <= 0 || a.northSouth <= 0 || a.eastWest > 21600 ||
        a.northSouth > 10800 || a.west < -10800 || a.west > 10800 || a.north < -5400 ||
        a.north > 5400)
        return false;
    area = a;
    return true;
}

Scenario::Scenario(const Area &area, double stepSeconds) : area_(area), step_(stepSeconds) {}

void Scenario::aircraftPosition(int i, double t, double &lon, double &lat, double &alt) const
{
    // Tracks around the centre of the area, in fractions of its extents (east and north
    // positive), each closed and smooth; longitudes grow westward. The altitudes keep the
    // aircraft clear of the sample region's highest terrain at its default scale.
    const double cx = area_.west - area_.eastWest / 2.0;
    const double cy = area_.north - area_.northSouth / 2.0;
    double east = 0, north = 0;
    switch (i) {
    case 0: { // circle, anticlockwise, 2 minutes a turn
        const double a = 2 * PI * t / 120.0;
        east = 0.3 * std::cos(a);
        north = 0.3 * std::sin(a);
        alt = 9000;
        break;
    }
    case 1: { // wide ellipse, clockwise, 90 s a turn
        const double a = -2 * PI * t / 90.0;
        east = 0.4 * std::cos(a);
        north = 0.2 * std::sin(a);
        alt = 12000;
        break;
    }
    // Any index other than 0 and 1 takes this track.
    default: { // figure of eight, 150 s a round
        const double a = 2 * PI * t / 150.0;
        east = 0.35 * std::sin(a);
        north = 0.25 * std::sin(2 * a);
        alt = 15000;
        break;
    }
    }
    // East is subtracted because longitude grows westward. With the default area 4800,2700,60,60
    // the centre is 4770,2670, and aircraft 0 at t = 0 has east 0.3 and north 0, which gives
    // 4752,2670.
    lon = cx - east * area_.eastWest;
    lat = cy + north * area_.northSouth;
}

void Scenario::announce(std::vector<Message> &out)
{
    // Ground objects sit at fixed fractions of the extents from the centre and are sent again on
    // every call, with kinds 0, 2 and 1 for the three names.
    const double cx = area_.west - area_.eastWest / 2.0;
    const double cy = area_.north - area_.northSouth / 2.0;
    out.push_back(make(MSG_NGRND, 0, groundNames[0],
                       {cx + 0.25 * area_.eastWest, cy + 0.3 * area_.northSouth}));
    out.push_back(make(MSG_NGRND, 2, groundNames[1],
                       {cx - 0.3 * area_.eastWest, cy + 0.05 * area_.northSouth}));
    out.push_back(make(MSG_NGRND, 1, groundNames[2],
                       {cx + 0.05 * area_.eastWest, cy - 0.3 * area_.northSouth}));
    // The foe is announced with its current class, so a viewer that joins after a reclassification
    // gets the changed class.
    const unsigned char classes[3] = {0, foeClass_, 2};
    // Positions are taken at the start of the current segment, which matches the move that at()
    // sends right after.
    const double t = steps_ * step_;
    for (int i = 0; i < 3; ++i) {
        double lon, lat, alt;
        aircraftPosition(i, t, lon, lat, alt);
        out.push_back(make(MSG_NAIRB, classes[i], aircraftNames[i]));
        out.push_back(make(MSG_ABUPD, classes[i], aircraftNames[i], {lon, lat, alt}));
    }
    // While the UFO is hidden, the hide is repeated after its announcement, so the re-announced
    // object arrives together with its hidden state.
    if (ufoHidden_)
        out.push_back(make(MSG_HIDE, 0, aircraftNames[2]));
}

std::vector<Message> Scenario::at(long h)
{
    std::vector<Message> out;
    // Pause and resume fall on odd half steps (61 and 67 of every 100), so their message goes out
    // mid-segment; that odd half step then returns below without further messages.
    if (h % PAUSE_PERIOD == PAUSE_AT && !paused_) {
        paused_ = true;
        out.push_back(make(MSG_PAUSE, 0, ""));
    } else if (h % PAUSE_PERIOD == RESUME_AT && paused_) {
        paused_ = false;
        out.push_back(make(MSG_RESUME, 0, ""));
    }
    // Odd half steps and paused even ones end here, so steps_ and simulated time stand still
    // during a pause and motion resumes where it stopped. An event whose half step falls inside a
    // pause is skipped, not delayed.
    if (h % 2 != 0 || paused_)
        return out;

    if (h % REFRESH == 0)
        announce(out);
    if (h % HIDE_PERIOD == HIDE_AT) {
        ufoHidden_ = true;
        out.push_back(make(MSG_HIDE, 0, aircraftNames[2]));
    } else if (h % HIDE_PERIOD == SHOW_AT) {
        ufoHidden_ = false;
        out.push_back(make(MSG_SHOW, 0, aircraftNames[2]));
    }
    // Toggles every 60 half steps from 60 on: the class goes from 1 to 0 at 60, back to 1 at 120,
    // to 0 at 180, and so on.
    if (h % RECLASS_PERIOD == RECLASS_AT || (h > 0 && h % RECLASS_PERIOD == 0)) {
        foeClass_ = foeClass_ == 1 ? 0 : 1;
        out.push_back(make(MSG_CSUPD, foeClass_, aircraftNames[1]));
    }
    // A hidden object keeps moving; it only is not drawn.
    const double t0 = steps_ * step_, t1 = (steps_ + 1) * step_;
    for (int i = 0; i < 3; ++i) {
        double lon0, lat0, lon1, lat1, alt;
        aircraftPosition(i, t0, lon0, lat0, alt);
        aircraftPosition(i, t1, lon1, lat1, alt);
        // Each segment runs from the position at t0 to the one at t1 over step_ seconds, and one
        // is sent every two half steps, that is every step, so consecutive segments join end to
        // end.
        out.push_back(make(MSG_ABMOVE, 0, aircraftNames[i], {lon0, lat0, lon1, lat1, step_}));
    }
    // Simulated time advances only here.
    ++steps_;
    return out;
}

} // namespace simengine
