// Taking control when the master leaves, with real parlo, mapcenter and vistrel processes: the
// notice reaches the others, the one who presses Take Control leads and its viewer turns master,
// the follower shows exactly what the new leader shows (texture layer included), every control
// centre names the leader, and two presses at once give one master.
#include "DataServer.h"
#include "Harness.h"
#include "ParloServer.h"
#include "SampleRegion.h"
#include "WindowCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mctest;
using testsupport::readFile;

namespace {

const std::string vistrel = std::string(GIS_BIN_DIR) + "/vistrel";
const std::string mksample = std::string(GIS_BIN_DIR) + "/mksample";

// Waits until the file holds text; false after timeoutMs.
bool waitForText(const std::string &path, const std::string &text, int timeoutMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (readFile(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

// The middle of a viewer window: the render area, without the decorations, which differ
// between a master (its buttons) and a slave.
std::vector<unsigned char> middle(const viewertest::Image &img)
{
    std::vector<unsigned char> out;
    for (int y = img.height / 4; y < 3 * img.height / 4; ++y)
        for (int x = img.width / 4; x < 3 * img.width / 4; ++x)
            out.insert(out.end(), img.at(x, y), img.at(x, y) + 3);
    return out;
}

// Share of the middle's pixels that differ from the colour, in percent.
int coveredPercent(const viewertest::Image &img, int r, int g, int b)
{
    const std::vector<unsigned char> m = middle(img);
    int covered = 0;
    for (std::size_t i = 0; i + 2 < m.size(); i += 3)
        covered +=
            (std::abs(m[i] - r) > 3 || std::abs(m[i + 1] - g) > 3 || std::abs(m[i + 2] - b) > 3)
                ? 1
                : 0;
    return m.empty() ? 0 : static_cast<int>(300 * covered / m.size());
}

// Waits until the two viewers' render areas are identical and covered by the scene.
bool waitForSamePicture(const std::string &a, const std::string &b, int timeoutMs = 90000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        viewertest::Image ia, ib;
        if (viewertest::captureWindow(a, ia) && viewertest::captureWindow(b, ib) &&
            coveredPercent(ia, 0, 0, 0) > 90 && middle(ia) == middle(ib))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return false;
}

// A participant's control centre started against the session's parlo.
struct Participant {
    std::string name;
    std::string title;
    std::string log;
    std::unique_ptr<Mapcenter> mc;
    Window top = 0;
};

} // namespace

class HandOver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        ignoreVanishedWindows();
    }

    // Starts a control centre named name (also its participant name) whose viewers are started
    // as "vistrel-<name>", the first one with the given extra argument.
    void join(Participant &p, const std::string &name, const std::string &geometry,
              const std::map<std::string, std::string> &extraEnv)
    {
        p.name = name;
        p.title = "handover-" + name + "-" + std::to_string(::getpid());
        p.log = tmp.file(name + ".txt");
        std::map<std::string, std::string> env = mapEnv(tmp.file(name + ".sock"));
        env["GIS_PARTICIPANT"] = name;
        for (const auto &e : extraEnv)
            env[e.first] = e.second;
        p.mc = std::make_unique<Mapcenter>(env,
                                           std::vector<std::string>{"-title", p.title, "-geometry",
                                                                    geometry, "12",
                                                                    std::to_string(parlo->port())},
                                           p.log);
        p.top = x.findTopLevel(p.title);
        ASSERT_NE(p.top, 0u) << readFile(p.log);
    }

    // For the documentation: the whole screen into GIS_HANDOVER_SCREENSHOTS/<name>.xwd when
    // that directory is given.
    static void screenshot(const std::string &name)
    {
        const char *dir = std::getenv("GIS_HANDOVER_SCREENSHOTS");
        if (dir == nullptr)
            return;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const std::string cmd =
            std::string("xwd -root -silent > '") + dir + "/" + name + ".xwd' 2>/dev/null";
        (void)!std::system(cmd.c_str());
    }

    testsupport::TempDir tmp;
    std::unique_ptr<testsupport::ParloServer> parlo =
        std::make_unique<testsupport::ParloServer>(tmp.file("parlo.log"));
    XWindowProbe x;
};

TEST_F(HandOver, TheFirstToTakeControlLeadsAndTheOtherFollowsWithIdenticalPictures)
{
    if (::access(vistrel.c_str(), X_OK) != 0 || ::access(mksample.c_str(), X_OK) != 0)
        GTEST_SKIP() << "vistrel or mksample is not built";
    // A sample region served over HTTP, and a scene of four of its tiles with two texture
    // layers.
    ::mkdir(tmp.file("data").c_str(), 0755);
    const std::string sample =
        "'" + mksample + "' --region 4,2,2,2 --texture 64 --thumb 8 '" + tmp.file("data") + "'";
    ASSERT_EQ(std::system((sample + " >/dev/null 2>&1").c_str()), 0);
    testsupport::DataServer server(tmp.file("data"));
    ASSERT_TRUE(server.running());
    testsupport::writeFile(tmp.file("scene.iv"),
                           testsupport::sampleBlockScene(server.url(),
                                                         {std::begin(testsupport::sampleBlockTiles),
                                                          std::end(testsupport::sampleBlockTiles)},
                                                         true));

    // Each participant's viewers carry its name, so that their windows can be told apart; the
    // first master's viewer loads the scene and announces it.
    std::string resources;
    int column = 0;
    std::map<std::string, std::map<std::string, std::string>> envs;
    for (const std::string name : {"ann", "bee", "cat"}) {
        const std::string wrapper = tmp.file("vistrel-" + name);
        const std::string scenePart = name == "ann" ? " 'file://" + tmp.file("scene.iv") + "'" : "";
        testsupport::writeFile(wrapper, "#!/bin/bash\nexec -a vistrel-" + name + " '" + vistrel +
                                            "' \"$@\"" + scenePart + "\n");
        ::chmod(wrapper.c_str(), 0755);
        ::mkdir(tmp.file("cache-" + name).c_str(), 0755);
        envs[name] = {{"GIS_VIEWER_PATH", wrapper},
                      {"GIS_SB_ROOT", server.url()},
                      {"GIS_CACHE_DIR", tmp.file("cache-" + name)},
                      {"XENVIRONMENT", tmp.file("Xresources")}};
        resources += "vistrel-" + name + ".geometry: 300x250+" +
                     std::to_string(20 + 320 * column++) + "+600\n";
    }
    testsupport::writeFile(tmp.file("Xresources"), resources);

    Participant ann, bee, cat;
    join(ann, "ann", "+20+20", envs["ann"]);
    ASSERT_TRUE(waitForText(ann.log, "Leader: you (ann on "));
    join(bee, "bee", "+340+20", envs["bee"]);
    join(cat, "cat", "+660+20", envs["cat"]);
    EXPECT_TRUE(waitForText(bee.log, "Leader: ann on ")) << readFile(bee.log);
    EXPECT_TRUE(waitForText(cat.log, "Leader: ann on ")) << readFile(cat.log);

    x.clickButton(ann.top, 0, 200);
    ASSERT_NE(viewertest::windowTitle("vistrel-ann", 60000), "");
    EXPECT_EQ(viewertest::windowTitle("vistrel-bee", 60000), "GIS Slave Browser");
    EXPECT_EQ(viewertest::windowTitle("vistrel-cat", 60000), "GIS Slave Browser");

    // The master's user picks the satellite layer (its choice travels as the layer message;
    // a participant of the session stands in for the master's layer dialog here).
    {
        const int fd = testsupport::connectLoopback(parlo->port());
        ASSERT_GE(fd, 0);
        testsupport::sendAll(fd, testsupport::Bytes{0, 0, 0, 12});
        testsupport::sendAll(fd, testsupport::frame(2, 1, {1}));
        ::close(fd);
    }
    EXPECT_TRUE(server.waitForRequests({"GET /Textures/SAT/15/79:0:0,44:30:0.ppm 200"}));
    EXPECT_TRUE(waitForSamePicture("vistrel-bee", "vistrel-cat"));

    // The master goes away without a word.
    ::kill(ann.mc->pid(), SIGKILL);
    ann.mc->waitExit();
    EXPECT_TRUE(waitForText(bee.log, "This session has no leader")) << readFile(bee.log);
    EXPECT_TRUE(waitForText(cat.log, "This session has no leader")) << readFile(cat.log);
    screenshot("leaderless");

    // bee takes control: it leads, its viewer turns master, and cat names bee.
    x.clickTakeControl(bee.top);
    EXPECT_TRUE(waitForText(bee.log, "Leader: you (bee on ")) << readFile(bee.log);
    EXPECT_TRUE(waitForText(cat.log, "Leader: bee on ")) << readFile(cat.log);
    EXPECT_TRUE(waitForText(tmp.file("parlo.log"), "took control of application 12"));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (viewertest::windowTitle("vistrel-bee") != "GIS Master Browser" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(viewertest::windowTitle("vistrel-bee"), "GIS Master Browser");
    EXPECT_EQ(viewertest::windowTitle("vistrel-cat"), "GIS Slave Browser");

    // cat took bee's whole state (the scene again, the satellite layer on it, the camera): the
    // pictures are the same.
    EXPECT_TRUE(waitForSamePicture("vistrel-bee", "vistrel-cat"));
    EXPECT_EQ(occurrences(readFile(tmp.file("parlo.log")), "took control"), 1);

    screenshot("handover");

    parlo->terminate();
    EXPECT_EQ(bee.mc->waitExit(), 0);
    EXPECT_EQ(cat.mc->waitExit(), 0);
}

TEST_F(HandOver, TwoPressesAtOnceGiveOneMaster)
{
    Participant ann, bee, cat;
    join(ann, "ann", "+20+20", {});
    ASSERT_TRUE(waitForText(ann.log, "Leader: you (ann on "));
    join(bee, "bee", "+340+20", {});
    join(cat, "cat", "+660+20", {});
    ::kill(ann.mc->pid(), SIGKILL);
    ann.mc->waitExit();
    ASSERT_TRUE(waitForText(bee.log, "This session has no leader")) << readFile(bee.log);
    ASSERT_TRUE(waitForText(cat.log, "This session has no leader")) << readFile(cat.log);

    x.clickTakeControl(bee.top);
    x.clickTakeControl(cat.top);
    ASSERT_TRUE(waitForText(tmp.file("parlo.log"), "took control of application 12"));
    // The winner names itself, the other names the winner; nobody else ever leads.
    const bool beeLeads = waitForText(bee.log, "Leader: you (bee on ", 10000);
    const Participant &winner = beeLeads ? bee : cat;
    const Participant &other = beeLeads ? cat : bee;
    EXPECT_TRUE(waitForText(winner.log, "this participant leads now"));
    EXPECT_TRUE(waitForText(other.log, "Leader: " + winner.name + " on ")) << readFile(other.log);
    EXPECT_EQ(readFile(other.log).find("this participant leads now"), std::string::npos);
    EXPECT_EQ(occurrences(readFile(tmp.file("parlo.log")), "took control"), 1);

    parlo->terminate();
    EXPECT_EQ(bee.mc->waitExit(), 0);
    EXPECT_EQ(cat.mc->waitExit(), 0);
}
