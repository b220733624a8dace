// Test harness for the control centre: a fake collaboration peer, a listener for fake viewers,
// the mapcenter process itself and helpers to find and click its window under Xvfb.
#include "Harness.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mctest {

using testsupport::recvExactly;

// Packs each value as two bytes, high byte first, keeping only the low 16 bits; 4770 (0x12A2)
// becomes 0x12, 0xA2, the order the tests' area and rectangle payloads expect.
Bytes u16s(std::initializer_list<unsigned> values)
{
    Bytes out;
    for (unsigned v : values) {
        out.push_back(static_cast<unsigned char>(v >> 8));
        out.push_back(static_cast<unsigned char>(v));
    }
    return out;
}

namespace {

// Returns -1 when nothing arrives within timeoutMs or poll fails, otherwise whatever accept4
// gives. Close-on-exec keeps the accepted socket out of the programs the tests start.
int acceptWithin(int listenFd, int timeoutMs)
{
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0)
        return -1;
    return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace

// The port is left 0 in addr, so the kernel picks a free one, and getsockname reads it back. A
// failure is recorded but construction goes on, and port_ then stays 0 because addr.sin_port was
// never filled in.
FakeParlo::FakeParlo()
{
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        ADD_FAILURE() << "fake parlo: " << std::strerror(errno);
    port_ = ntohs(addr.sin_port);
}

FakeParlo::~FakeParlo()
{
    closeLink();
    ::close(listen_);
}

// The connection lands in conn_, which fd() hands to the tests and closeLink closes.
bool FakeParlo::accept(int timeoutMs)
{
    conn_ = acceptWithin(listen_, timeoutMs);
    return conn_ >= 0;
}

// Resetting conn_ to -1 lets the destructor call this again without closing the descriptor twice.
void FakeParlo::closeLink()
{
    if (conn_ >= 0)
        ::close(conn_);
    conn_ = -1;
}

// The zeroed addr and the copy limit of sun_path minus one keep the path NUL-terminated; longer
// paths are cut short.
ViewerListener::ViewerListener(const std::string &path) : path_(path)
{
    listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listen_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_, 16) != 0)
        ADD_FAILURE() << "viewer listener: " << std::strerror(errno);
}

// Every connection handed out through accept is closed here as well, so a FakeViewer's fd is only
// valid while its listener lives.
ViewerListener::~ViewerListener()
{
    for (int fd : accepted_)
        ::close(fd);
    ::close(listen_);
}

// The bridge first writes one text line: argv0, link descriptor, ID, mode, argument count and
// count of extra descriptors, separated by whitespace. On a time-out or an early close, fd stays
// -1, but the socket is still kept in accepted_.
FakeViewer ViewerListener::accept(int timeoutMs)
{
    FakeViewer v;
    const int fd = acceptWithin(listen_, timeoutMs);
    if (fd < 0)
        return v;
    accepted_.push_back(fd);
    std::string line;
    char c;
    // The line is read one byte at a time so nothing after the newline is consumed; those bytes
    // are the framed messages the tests then read from v.fd. Each byte gets its own timeoutMs
    // wait, and a line is cut at 256 characters.
    while (line.size() < 256) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0 || ::recv(fd, &c, 1, 0) != 1)
            return v;
        if (c == '\n')
            break;
        line += c;
    }
    std::istringstream in(line);
    in >> v.argv0 >> v.linkFd >> v.id >> v.mode >> v.argc >> v.extraFds;
    v.fd = fd;
    return v;
}

// The geometry is fixed; only the title, application ID and port vary.
std::vector<std::string> standardArgs(const std::string &title, int appId, int port)
{
    return {"-title", title, "-geometry", "+600+500", std::to_string(appId), std::to_string(port)};
}

Mapcenter::Mapcenter(const std::map<std::string, std::string> &env,
                     const std::vector<std::string> &args, const std::string &stderrPath)
    : BuiltProgram("mapcenter", args, stderrPath, env)
{
}

// GIS_PARTICIPANT defaults to "tester"; callers overwrite entries in the returned map, and an
// empty value unsets the variable.
std::map<std::string, std::string> mapEnv(const std::string &viewerSocket)
{
    return {
        {"GIS_VIEWER_PATH", std::string(GIS_BIN_DIR) + "/fake_viewer"},
        {"FAKE_VIEWER_SOCKET", viewerSocket},
        {"GIS_MAP_PATH", std::string(GIS_TEST_DATA_DIR) + "/maps/testmap.xpm"},
        {"GIS_MAP_CHSIZE", "15"},
        {"GIS_MAP_CHHPIX", "20"},
        {"GIS_MAP_CHVPIX", "20"},
        {"GIS_MAP_NWLON", "80"},
        {"GIS_MAP_NWLAT", "45"},
        {"GIS_PARTICIPANT", "tester"},
    };
}

// The handler is installed before the display is opened, so errors from the first tree walk are
// already covered.
XWindowProbe::XWindowProbe()
{
    // Windows of other tests on the same server come and go while the tree is walked: a window
    // that vanished between two requests must not end the test process.
    ignoreVanishedWindows();
    dpy_ = XOpenDisplay(nullptr);
}

XWindowProbe::~XWindowProbe()
{
    if (dpy_ != nullptr)
        XCloseDisplay(dpy_);
}

// Only direct children of the root are searched, polling every 50 ms. A window with the right
// title that is not yet viewable is passed over until it is mapped.
Window XWindowProbe::findTopLevel(const std::string &title, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        ::Window root = DefaultRootWindow(dpy_), parent = 0, *children = nullptr;
        unsigned n = 0;
        Window found = 0;
        if (XQueryTree(dpy_, root, &root, &parent, &children, &n) != 0) {
            for (unsigned i = 0; i < n && found == 0; ++i) {
                char *name = nullptr;
                if (XFetchName(dpy_, children[i], &name) != 0 && name != nullptr) {
                    if (title == name) {
                        XWindowAttributes a;
                        if (XGetWindowAttributes(dpy_, children[i], &a) != 0 &&
                            a.map_state == IsViewable)
                            found = children[i];
                    }
                    XFree(name);
                }
            }
            if (children != nullptr)
                XFree(children);
        }
        if (found != 0)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// The first child of the top-level window, or 0 when it has none.
Window XWindowProbe::rowColumn(Window top)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window rc = 0;
    if (XQueryTree(dpy_, top, &root, &parent, &children, &n) != 0 && n > 0)
        rc = children[0];
    if (children != nullptr)
        XFree(children);
    return rc;
}

// Only the row-column's direct children are compared, and the first whose width and height both
// match wins.
Window XWindowProbe::findChildOfSize(Window top, int width, int height)
{
    Window rc = rowColumn(top);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    if (rc != 0 && XQueryTree(dpy_, rc, &root, &parent, &children, &n) != 0) {
        for (unsigned i = 0; i < n && found == 0; ++i) {
            int w = 0, h = 0;
            geometry(children[i], w, h);
            if (w == width && h == height)
                found = children[i];
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// The return value is not checked; the zeroed attributes give 0 x 0 when the window cannot be
// read.
void XWindowProbe::geometry(Window w, int &width, int &height)
{
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, w, &a);
    width = a.width;
    height = a.height;
}

// The child with the greatest y wins, and on equal y the first one found stays. lowest starts at
// -1 so that a child at y 0 still counts.
Window XWindowProbe::leadershipRow(Window top)
{
    // The row with the leader line and Take Control is the last child window of the
    // row-column (the buttons above it are gadgets, without windows of their own).
    Window rc = rowColumn(top);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window found = 0;
    int lowest = -1;
    if (rc != 0 && XQueryTree(dpy_, rc, &root, &parent, &children, &n) != 0) {
        for (unsigned i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(dpy_, children[i], &a) != 0 && a.y > lowest) {
                lowest = a.y;
                found = children[i];
            }
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// With mapHeight 200, first = 3 + 200 + 1 + 3 = 207. If the row is at y 300, button = (300 - 207 -
// 6) / 2 = 43. Launch is then clicked at y 228 and Quit at 207 + 43 + 3 + 21 = 274, both
// horizontally centred in the row-column.
void XWindowProbe::clickButton(Window top, int which, int mapHeight)
{
    // Row-column defaults: 3-pixel margins and spacing, children stacked top to bottom, the two
    // buttons of equal height below the map and above the leadership row.
    Window rc = rowColumn(top);
    int w = 0, h = 0;
    geometry(rc, w, h);
    XWindowAttributes row{};
    XGetWindowAttributes(dpy_, leadershipRow(top), &row);
    const int first = mapHeight > 0 ? 3 + mapHeight + 1 + 3 : 3;
    const int button = (row.y - first - 6) / 2;
    const int y = first + (which == 0 ? button / 2 : button + 3 + button / 2);
    xdotool("mousemove --window " + std::to_string(rc) + " " + std::to_string(w / 2) + " " +
            std::to_string(y) + " click 1");
}

// The last child of the leadership row is clicked at its centre, using coordinates relative to
// that button.
void XWindowProbe::clickTakeControl(Window top)
{
    // Take Control is the one widget with a window of its own in the leadership row.
    Window row = leadershipRow(top);
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    Window button = 0;
    if (row != 0 && XQueryTree(dpy_, row, &root, &parent, &children, &n) != 0 && n > 0)
        button = children[n - 1];
    if (children != nullptr)
        XFree(children);
    int w = 0, h = 0;
    geometry(button, w, h);
    xdotool("mousemove --window " + std::to_string(button) + " " + std::to_string(w / 2) + " " +
            std::to_string(h / 2) + " click 1");
}

// The root coordinates of the window's own (0, 0); the child window it reports is not used.
void XWindowProbe::origin(Window w, int &x, int &y)
{
    ::Window child = 0;
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
}

// The raw pixel goes through the default colormap, and the top 8 bits of each 16-bit channel are
// kept, so a red of 0xFFFF becomes 0xFF0000. ~0ul on a failed read never equals a 24-bit colour.
unsigned long XWindowProbe::pixel(Window w, int x, int y)
{
    XImage *img = XGetImage(dpy_, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img == nullptr)
        return ~0ul;
    const unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    XColor c{};
    c.pixel = p;
    XQueryColor(dpy_, DefaultColormap(dpy_, DefaultScreen(dpy_)), &c);
    return ((c.red >> 8) << 16) | ((c.green >> 8) << 8) | (c.blue >> 8);
}

// Polls every 30 ms until the colour matches or the deadline passes.
bool XWindowProbe::waitForPixel(Window w, int x, int y, unsigned long colour, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pixel(w, x, y) == colour)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

// Returning 0 lets Xlib carry on after any error. BadWindow, BadDrawable and BadMatch stay silent,
// while other codes are printed but ignored too. The handler is process-wide, and calling this
// again installs the same one.
void ignoreVanishedWindows()
{
    XSetErrorHandler([](Display *, XErrorEvent *e) {
        if (e->error_code != BadWindow && e->error_code != BadDrawable && e->error_code != BadMatch)
            std::fprintf(stderr, "X error %d ignored\n", e->error_code);
        return 0;
    });
}

// True only when the shell exits with status 0; output is discarded. args reach the shell as
// given, so they must already be quoted where needed.
bool xdotool(const std::string &args)
{
    const std::string cmd = "xdotool " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

} // namespace mctest
