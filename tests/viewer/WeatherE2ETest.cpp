// Weather display across processes: a real vistrel master's buttons and dialogs announce their
// changes, and a slave viewer process repeats what a master viewer process shows.
#include "ChildProcess.h"
#include "ViewerPeer.h"
#include "WindowCapture.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Bytes;
using viewertest::floatAt;
using viewertest::floats;
using viewertest::Msg;

// --- windows and the pointer ---

// Windows of other tests' programs come and go while the tree is walked: errors about windows
// that have just gone are expected.
int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

class Screen {
public:
    Screen() : d(XOpenDisplay(nullptr)) { XSetErrorHandler(ignoreXErrors); }
    ~Screen()
    {
        if (d != nullptr)
            XCloseDisplay(d);
    }
    Screen(const Screen &) = delete;
    Screen &operator=(const Screen &) = delete;

    // The viewable top-level window whose WM_CLASS name is appName; 0 when none appears.
    Window topLevel(const std::string &appName, int timeoutMs = 20000)
    {
        return viewertest::waitForAppWindow(d, appName, timeoutMs);
    }

    // True once no viewable top-level window of appName is left.
    bool gone(const std::string &appName, int timeoutMs = 20000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (viewertest::findAppWindow(d, appName) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::vector<Window> children(Window w)
    {
        Window root = 0, parent = 0, *list = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(d, w, &root, &parent, &list, &n) != 0)
            out.assign(list, list + n);
        if (list != nullptr)
            XFree(list);
        return out;
    }

    XWindowAttributes attributes(Window w)
    {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        return a;
    }

    // The viewer's column of application buttons: the form's child in its top left corner.
    Window buttonColumn(Window top)
    {
        for (Window form : children(top))
            for (Window c : children(form)) {
                const XWindowAttributes a = attributes(c);
                if (a.x == 0 && a.y == 0 && a.width < 100 && a.map_state == IsViewable)
                    return c;
            }
        return 0;
    }

    // Clicks the middle of row `index` of `count` equal rows inside w, between top and bottom
    // insets; twice for a double click.
    void clickRow(Window w, int index, int count, int inset, int spacing, bool twice)
    {
        const XWindowAttributes a = attributes(w);
        const int row = (a.height - 2 * inset - (count - 1) * spacing) / count;
        const int y = inset + index * (row + spacing) + row / 2;
        const std::string cmd = "xdotool mousemove --window " + std::to_string(w) + " " +
                                std::to_string(a.width / 2) + " " + std::to_string(y) +
                                (twice ? " click --repeat 2 --delay 80 1" : " click 1");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }

    Display *d;
};

// Master buttons in their column: "L", "W", "A", "V", "I" (margins and spacing of 2 pixels).
enum { BUTTON_W = 1, BUTTON_A = 2, BUTTON_V = 3, BUTTON_I = 4, BUTTONS = 5 };

void pressButton(Screen &screen, const std::string &appName, int button)
{
    const Window top = screen.topLevel(appName);
    ASSERT_NE(top, 0u);
    const Window column = screen.buttonColumn(top);
    ASSERT_NE(column, 0u);
    screen.clickRow(column, button, BUTTONS, 2, 2, false);
}

// Double-clicks entry `index` of the variable list dialog that is shown, then waits for it to go.
void chooseEntry(Screen &screen, int index, int entries)
{
    const Window shell = screen.topLevel("VariableList");
    ASSERT_NE(shell, 0u);
    // Shell, bulletin board, list.
    Window list = 0;
    for (Window board : screen.children(shell))
        for (Window c : screen.children(board))
            list = c;
    ASSERT_NE(list, 0u);
    // Highlight and shadow of two pixels each around the items.
    screen.clickRow(list, index, entries, 4, 0, true);
    EXPECT_TRUE(screen.gone("VariableList"));
}

// Messages of the weather IDs (20 to 24); cameras and the rest are skipped.
bool receiveWeather(viewertest::ViewerPeer &peer, Msg &m)
{
    while (peer.receive(m))
        if (m.id >= 20 && m.id <= 24)
            return true;
    return false;
}

TEST(WeatherVistrel, MasterButtonsAnnounceWithoutAFile)
{
    const std::string app = "vistrel_weather_" + std::to_string(::getpid());
    viewertest::ViewerPeer master({"2", "m"}, {}, app, "+700+0");
    Screen screen;
    ASSERT_NE(screen.d, nullptr);
    ASSERT_NE(screen.topLevel(app), 0u);
    Msg m;

    pressButton(screen, app, BUTTON_W);
    ASSERT_TRUE(receiveWeather(master, m));
    EXPECT_EQ(m.id, 23);
    EXPECT_EQ(m.vid, 2);
    EXPECT_EQ(m.payload, Bytes{0});

    pressButton(screen, app, BUTTON_A);
    ASSERT_TRUE(receiveWeather(master, m));
    EXPECT_EQ(m.id, 20);
    EXPECT_EQ(m.payload, Bytes{0});

    // Without a file the lists hold "(none)" alone.
    pressButton(screen, app, BUTTON_V);
    chooseEntry(screen, 0, 1);
    ASSERT_TRUE(receiveWeather(master, m));
    EXPECT_EQ(m.id, 21);
    EXPECT_EQ(m.payload, Bytes{0xFF});

    pressButton(screen, app, BUTTON_I);
    chooseEntry(screen, 0, 1);
    ASSERT_TRUE(receiveWeather(master, m));
    EXPECT_EQ(m.id, 22);
    ASSERT_EQ(m.payload.size(), 5u);
    EXPECT_EQ(m.payload[0], 0xFF);
    EXPECT_FLOAT_EQ(floatAt(m.payload, 1), 0.1f);
}

TEST(WeatherVistrel, SlaveWithoutAFileIgnoresWeatherMessages)
{
    viewertest::ViewerPeer slave({"1", "s"}, {}, "vistrel_weather_slave", "+700+500");
    slave.send(21, 1, {2});
    slave.send(22, 1, Bytes{1, 0x41, 0xF0, 0, 0});
    slave.send(23, 1, {1});
    slave.send(20, 1, {105});
    Bytes move = floats({3.0f});
    for (char c : std::string("plane"))
        move.push_back(static_cast<unsigned char>(c));
    slave.send(24, 1, move);
    // Still answering: a quick synchronisation request gets its camera.
    slave.send(6, 1, {1});
    Msg m;
    ASSERT_TRUE(slave.receive(m));
    EXPECT_EQ(m.id, 0);
    // A slice message of two bytes is a broken link.
    slave.send(21, 1, {1, 2});
    EXPECT_EQ(slave.waitExit(), 0);
}

// --- a master and a slave viewer process with a weather file ---

const std::string hostPath = std::string(GIS_BIN_DIR) + "/weather_viewer";

// A viewer process with a weather file, linked to the test as to its control centre.
class WeatherViewer {
public:
    WeatherViewer(const std::string &app, const std::string &vid, const std::string &mode,
                  const std::string &file, const std::string &geometry)
    {
        status_ = dir_.file("status");
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            ADD_FAILURE() << "socketpair";
            return;
        }
        fd_ = fds[0];
        testsupport::writeFile(dir_.file("Xresources"), app + ".geometry: " + geometry + "\n");
        testsupport::ChildOptions options;
        options.env = {{"XENVIRONMENT", dir_.file("Xresources")}, {"GIS_TEXTURE_DIR", dir_.path()}};
        options.stderrPath = dir_.file("stderr.txt");
        options.keepFds = {fds[1]};
        options.ignoreSigpipe = true;
        process_ = std::make_unique<testsupport::ChildProcess>(
            hostPath,
            std::vector<std::string>{app, std::to_string(fds[1]), vid, mode, file, status_},
            options);
        ::close(fds[1]);
    }

    ~WeatherViewer() { finish(); }

    // Closes the link, which ends the viewer; its exit status, or -1 when it is stuck.
    int finish()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        if (!process_)
            return -1;
        const int status = process_->waitExit(20000);
        if (status == -1)
            process_->signal(SIGKILL);
        return status;
    }

    // Waits until the status line contains every given "key=value" entry.
    bool waitStatus(const std::vector<std::string> &entries, int timeoutMs = 30000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            last = " " + testsupport::readFile(status_);
            for (char &c : last)
                if (c == '\n')
                    c = ' ';
            bool all = true;
            for (const std::string &e : entries)
                all = all && last.find(" " + e + " ") != std::string::npos;
            if (all)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void send(const Msg &m)
    {
        testsupport::sendAll(fd_, testsupport::frame(m.id, m.vid, m.payload));
    }

    // The next weather message the viewer sends.
    bool receiveWeather(Msg &m)
    {
        for (;;) {
            const Bytes h = testsupport::recvExactly(fd_, 10, 20000);
            if (h.size() != 10)
                return false;
            const int len = (h[4] << 24 | h[5] << 16 | h[6] << 8 | h[7]) - 2;
            m.id = h[8];
            m.vid = h[9];
            m.payload = testsupport::recvExactly(fd_, static_cast<std::size_t>(len), 20000);
            if (m.id >= 20 && m.id <= 24)
                return true;
        }
    }

    std::string errors() const { return testsupport::readFile(dir_.file("stderr.txt")); }

    std::string last; // the status line last read

private:
    testsupport::TempDir dir_;
    std::string status_;
    int fd_ = -1;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

TEST(WeatherProcesses, SlaveRepeatsWhatTheMasterShows)
{
    testsupport::TempDir dir;
    const std::string file = dir.file("storm.v5d");
    const std::string mk = std::string(GIS_BIN_DIR) + "/mkv5d " + file + " 16 20 6 5";
    ASSERT_EQ(std::system(mk.c_str()), 0);

    const std::string pid = std::to_string(::getpid());
    const std::string masterApp = "weather_master_" + pid, slaveApp = "weather_slave_" + pid;
    WeatherViewer master(masterApp, "1", "m", file, "+700+0");
    WeatherViewer slave(slaveApp, "1", "s", file, "+700+520");
    ASSERT_TRUE(master.waitStatus({"variables=7"})) << master.last << master.errors();
    ASSERT_TRUE(slave.waitStatus({"variables=7", "slice=-1", "iso=-2", "vectors=0"}))
        << slave.last << slave.errors();
    Screen screen;
    ASSERT_NE(screen.d, nullptr);
    Msg m;
    // Entries: "(none)", T, U, V, W, P, QR, CLOUD.
    const int entries = 8;

    // The slice of T.
    pressButton(screen, masterApp, BUTTON_V);
    chooseEntry(screen, 1, entries);
    ASSERT_TRUE(master.receiveWeather(m));
    EXPECT_EQ(m.id, 21);
    EXPECT_EQ(m.vid, 1);
    EXPECT_EQ(m.payload, Bytes{0});
    slave.send(m);
    EXPECT_TRUE(slave.waitStatus({"slice=0", "planeY=0"})) << slave.last;

    // Isosurfaces of U at its own level.
    pressButton(screen, masterApp, BUTTON_I);
    chooseEntry(screen, 2, entries);
    ASSERT_TRUE(master.receiveWeather(m));
    EXPECT_EQ(m.id, 22);
    ASSERT_EQ(m.payload.size(), 5u);
    EXPECT_EQ(m.payload[0], 1);
    EXPECT_FLOAT_EQ(floatAt(m.payload, 1), 30.0f);
    slave.send(m);
    EXPECT_TRUE(slave.waitStatus({"iso=0"})) << slave.last;

    // Wind arrows.
    pressButton(screen, masterApp, BUTTON_W);
    ASSERT_TRUE(master.receiveWeather(m));
    EXPECT_EQ(m.id, 23);
    EXPECT_EQ(m.payload, Bytes{1});
    slave.send(m);
    EXPECT_TRUE(slave.waitStatus({"vectors=1", "vectorsX=0"})) << slave.last;

    // Asked for its state, the master publishes its weather display with it (slice, isosurfaces,
    // wind, animation step), addressed to the viewer to bring in step.
    master.send(Msg{4, 1, {4}});
    std::vector<Msg> published;
    for (int i = 0; i < 4 && master.receiveWeather(m); ++i)
        published.push_back(m);
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[0].id, 21);
    EXPECT_EQ(published[0].vid, 4);
    EXPECT_EQ(published[0].payload, Bytes{0});
    EXPECT_EQ(published[1].id, 22);
    ASSERT_EQ(published[1].payload.size(), 5u);
    EXPECT_EQ(published[1].payload[0], 1);
    EXPECT_FLOAT_EQ(floatAt(published[1].payload, 1), 30.0f);
    EXPECT_EQ(published[2].id, 23);
    EXPECT_EQ(published[2].payload, Bytes{1});
    EXPECT_EQ(published[3].id, 20);
    EXPECT_EQ(published[3].payload, Bytes{0});

    // Plane moves as a master's drag announces them: 2 x 50 / 6 units per level of the slice,
    // 80 / 20 per column of the arrows.
    Msg move{24, 1, floats({50.0f / 3})};
    for (char c : std::string("plane"))
        move.payload.push_back(static_cast<unsigned char>(c));
    slave.send(move);
    Msg moveArrows{24, 1, floats({12.0f})};
    for (char c : std::string("vectors"))
        moveArrows.payload.push_back(static_cast<unsigned char>(c));
    slave.send(moveArrows);
    EXPECT_TRUE(slave.waitStatus({"planeY=1", "vectorsX=3"})) << slave.last;

    // The animation: the slave runs through the steps too.
    pressButton(screen, masterApp, BUTTON_A);
    ASSERT_TRUE(master.receiveWeather(m));
    EXPECT_EQ(m.id, 20);
    ASSERT_EQ(m.payload.size(), 1u);
    EXPECT_GE(m.payload[0], 100);
    slave.send(m);
    EXPECT_TRUE(slave.waitStatus({"animating=1"})) << slave.last;
    for (int step : {1, 2, 3, 4, 0})
        EXPECT_TRUE(
            slave.waitStatus({"step=" + std::to_string(step), "iso=" + std::to_string(step)}))
            << slave.last;

    // Paused: the slave stops at the master's step.
    pressButton(screen, masterApp, BUTTON_A);
    ASSERT_TRUE(master.receiveWeather(m));
    EXPECT_EQ(m.id, 20);
    ASSERT_EQ(m.payload.size(), 1u);
    EXPECT_LT(m.payload[0], 5);
    slave.send(m);
    EXPECT_TRUE(slave.waitStatus({"animating=0", "step=" + std::to_string(m.payload[0])}))
        << slave.last;

    // Everything off again.
    pressButton(screen, masterApp, BUTTON_W);
    ASSERT_TRUE(master.receiveWeather(m));
    EXPECT_EQ(m.payload, Bytes{0});
    slave.send(m);
    pressButton(screen, masterApp, BUTTON_V);
    chooseEntry(screen, 0, entries);
    ASSERT_TRUE(master.receiveWeather(m));
    EXPECT_EQ(m.payload, Bytes{0xFF});
    slave.send(m);
    EXPECT_TRUE(slave.waitStatus({"slice=-1", "vectors=0"})) << slave.last;

    // Both end cleanly when their link closes.
    EXPECT_EQ(master.finish(), 0) << master.errors();
    EXPECT_EQ(slave.finish(), 0) << slave.errors();
}

} // namespace
