// Test harness for the control centre: a fake collaboration peer, a listener for fake viewers,
// the mapcenter process itself and helpers to find and click its window under Xvfb.
#pragma once

#include "ChildProcess.h"
#include "TestSupport.h"

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

struct _XDisplay;

namespace mctest {

using testsupport::Bytes;
// An X window ID (kept free of the X headers, whose macros clash with the test framework's).
using Window = unsigned long;

using testsupport::Frame;
using testsupport::readFrame;
Bytes u16s(std::initializer_list<unsigned> values);

// A TCP listener on 127.0.0.1 that plays the collaboration system for one control centre.
class FakeParlo {
public:
    FakeParlo();
    ~FakeParlo();
    int port() const { return port_; }
    // Accepts the control centre's connection; false on time-out.
    bool accept(int timeoutMs = 20000);
    int fd() const { return conn_; }
    void closeLink();

private:
    int listen_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

// A fake viewer connected through the bridge program: its command line and its link.
struct FakeViewer {
    int fd = -1;
    std::string argv0;
    int linkFd = -1;
    int id = 0;
    std::string mode;
    int argc = 0;
    int extraFds = -1;
};

// Accepts the bridges that the control centre's viewer processes open.
class ViewerListener {
public:
    explicit ViewerListener(const std::string &path);
    ~ViewerListener();
    // The next viewer to start; fd is -1 on time-out.
    FakeViewer accept(int timeoutMs = 20000);
    const std::string &path() const { return path_; }

private:
    std::string path_;
    int listen_ = -1;
    std::vector<int> accepted_;
};

// The mapcenter program under test.
class Mapcenter : public testsupport::BuiltProgram {
public:
    // Starts mapcenter with extra environment (name -> value; an empty value unsets) and the
    // given arguments after the program name.
    Mapcenter(const std::map<std::string, std::string> &env, const std::vector<std::string> &args,
              const std::string &stderrPath);
    // Waits for the exit status; -1 when it did not end within timeoutMs.
    int waitExit(int timeoutMs = 20000) { return ChildProcess::waitExit(timeoutMs); }
};

// Toolkit options for title and position, then application ID and port.
std::vector<std::string> standardArgs(const std::string &title, int appId, int port);
// The environment of a control centre with the test map and the worked example's grid.
std::map<std::string, std::string> mapEnv(const std::string &viewerSocket);

// The X side: windows of the control centre and synthetic input through xdotool.
class XWindowProbe {
public:
    XWindowProbe();
    ~XWindowProbe();
    bool ok() const { return dpy_ != nullptr; }
    // The top-level window with this title; 0 when it does not appear within timeoutMs.
    Window findTopLevel(const std::string &title, int timeoutMs = 20000);
    // The drawing area of the map (the child of the given size), 0 when there is none.
    Window findChildOfSize(Window top, int width, int height);
    // The row-column window inside the shell.
    Window rowColumn(Window top);
    void geometry(Window w, int &width, int &height);
    // The window's top-left corner in root (screen) coordinates.
    void origin(Window w, int &x, int &y);
    // Clicks Launch (which = 0) or Quit (which = 1) in a control centre with or without map.
    void clickButton(Window top, int which, int mapHeight);
    // The row below the buttons that shows who leads, with the Take Control button.
    Window leadershipRow(Window top);
    // Clicks Take Control.
    void clickTakeControl(Window top);
    // The pixel colour (0xRRGGBB) at x, y of the window.
    unsigned long pixel(Window w, int x, int y);
    // Waits until the pixel is colour; false on time-out.
    bool waitForPixel(Window w, int x, int y, unsigned long colour, int timeoutMs = 10000);

private:
    _XDisplay *dpy_ = nullptr;
};

// Windows of other programs come and go while tests walk the window tree: an X error about a
// window that has just gone is ignored instead of ending the test program.
void ignoreVanishedWindows();

// Runs an xdotool command line (arguments appended to "xdotool "); true on success.
bool xdotool(const std::string &args);

} // namespace mctest
