// A click on the terrain of a real vistrel process: the viewer asks a real lighttpd running
// featurequery about the clicked point and lists the nearest feature of every kind.
#include "FeatureServer.h"
#include "ViewerPeer.h"
#include "WindowCapture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using viewertest::floats;
using viewertest::Msg;
using viewertest::ViewerPeer;

// The largest window without children below w: the render area's GL window, next to which
// the viewer's decorations are small.
Window largestLeaf(Display *d, Window w, long &bestArea)
{
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    Window best = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) != 0 && n > 0) {
        for (unsigned i = 0; i < n; ++i) {
            const Window c = largestLeaf(d, children[i], bestArea);
            if (c != 0)
                best = c;
        }
    } else {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, w, &a) != 0 && a.map_state == IsViewable &&
            long(a.width) * a.height > bestArea) {
            bestArea = long(a.width) * a.height;
            best = w;
        }
    }
    if (children != nullptr)
        XFree(children);
    return best;
}

// Clicks the first button in the middle of appName's render area.
bool clickRenderArea(const std::string &appName)
{
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    const Window top = viewertest::waitForAppWindow(d, appName);
    long area = 0;
    const Window gl = top != 0 ? largestLeaf(d, top, area) : 0;
    bool ok = false;
    XWindowAttributes a;
    if (gl != 0 && XGetWindowAttributes(d, gl, &a) != 0) {
        XRaiseWindow(d, top);
        XSync(d, False);
        const std::string cmd = "xdotool mousemove --window " + std::to_string(gl) + " " +
                                std::to_string(a.width / 2) + " " + std::to_string(a.height / 2) +
                                " click 1 >/dev/null 2>&1";
        ok = std::system(cmd.c_str()) == 0;
    }
    XCloseDisplay(d);
    return ok;
}

std::vector<std::string> linesWith(const std::string &text, const std::string &marker)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t at = line.find(marker);
        if (at != std::string::npos)
            out.push_back(line.substr(at + marker.size()));
    }
    return out;
}

// Features around 77° 36' W, 43° 9' N at distances that a click a few arc-seconds off the
// point does not change.
const char *const table = "airport\t1\t-77.6\t43.222368\tTest Airport\n"   // 5 miles north
                          "hospital\t2\t-77.6\t43.164474\tTest Hospital\n" // 1 mile north
                          "lake\t3\t-77.6\t43.15\tTest Lake\n"             // at the point
                          "military\t4\t-76.0\t43.15\tFar Base\n"          // 81 miles east
                          "reserve\t5\t-77.6\t43.323684\tFar Reserve\n"    // 12 miles north
                          "reserve\t6\t-77.6\t43.048684\tNear Reserve\n"   // 7 miles south
                          "school\t7\t-77.6\t43.193421\tTest School\n";    // 3 miles north

TEST(VistrelPicking, ClickOnTheTerrainListsTheNearestFeatures)
{
    testsupport::FeatureServer server(table);
    ASSERT_TRUE(server.running());
    testsupport::TempDir data;
    // A thin ground plate around the point; with the origin at 0 and one scene unit per
    // degree the point lies at x = -77.6, z = -43.15.
    testsupport::writeFile(data.file("ground.iv"),
                           "#Inventor V2.1 ascii\n"
                           "Selection {\n"
                           "  Separator { Translation { translation -77.6 -0.005 -43.15 }\n"
                           "              Cube { width 0.5 height 0.01 depth 0.5 } }\n"
                           "}\n");
    const std::string app = "vistrel_picking_" + std::to_string(::getpid());
    ViewerPeer peer(
        {"1", "s", "file://" + data.file("ground.iv")},
        {{"GIS_DB_DBURL", server.baseURL()}, {"GIS_CACHE_DIR", data.path()}, {"GIS_TRACE", "1"}},
        app, "+300+450");

    // Look straight down from just above the point; the quick synchronisation answered
    // afterwards shows that the camera is in place.
    peer.send(0, 1, floats({-77.6f, 0.01f, -43.15f, -0.70710678f, 0.0f, 0.0f, 0.70710678f}));
    peer.send(6, 1, {1});
    Msg m;
    ASSERT_TRUE(peer.receiveID(0, m));

    ASSERT_TRUE(clickRenderArea(app));
    std::vector<std::string> answers;
    for (int i = 0; i < 600 && answers.size() < 6; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        answers = linesWith(peer.errorOutput(), "feature answer: ");
    }
    const std::set<std::string> expected = {
        "Nearest airport: Test Airport, 5 miles away",
        "Nearest hospital: Test Hospital, 1 mile away",
        "Nearest lake: Test Lake, just there",
        "No features of type military around",
        "Nearest reserve: Near Reserve, 7 miles away",
        "Nearest school: Test School, 3 miles away",
    };
    EXPECT_EQ(answers.size(), 6u);
    EXPECT_EQ(std::set<std::string>(answers.begin(), answers.end()), expected);

    // The pick was reported once, at the point (to within a few arc-seconds).
    const std::vector<std::string> picks = linesWith(peer.errorOutput(), "]: pick ");
    ASSERT_EQ(picks.size(), 1u);
    int lonD, lonM, lonS, latD, latM, latS;
    ASSERT_EQ(std::sscanf(picks[0].c_str(), "%d:%d:%d,%d:%d:%d", &lonD, &lonM, &lonS, &latD, &latM,
                          &latS),
              6)
        << picks[0];
    EXPECT_NEAR(lonD * 3600 + lonM * 60 + lonS, 77 * 3600 + 36 * 60, 10) << picks[0];
    EXPECT_NEAR(latD * 3600 + latM * 60 + latS, 43 * 3600 + 9 * 60, 10) << picks[0];

    // Six queries reached the service and were answered (the log leaves out query strings).
    server.stop();
    EXPECT_EQ(linesWith(server.accessLog(), "GET /cgi-bin/Webdriver.exe 200").size(), 6u)
        << server.accessLog();

    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);
}

} // namespace
