// End to end across two sites: control centres with the real viewer, each on its own site's parlo
// gateway over a three-node NATS cluster. Launch at the master starts a viewer at both sites, a
// participant joining late at the other site is brought up to date, and the master's viewer
// ending ends the others. A recorded session replayed into a fresh server leaves the fresh
// viewer with the recorded camera. Skipped until vistrel is built.
#include "FakeParticipant.h"
#include "Harness.h"
#include "NatsCluster.h"
#include "ParloServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

using namespace mctest;

namespace {

const std::string vistrel = std::string(GIS_BIN_DIR) + "/vistrel";

// Running viewers started by the control centre with the given process ID.
std::vector<pid_t> viewersOf(pid_t parent)
{
    std::vector<pid_t> out;
    DIR *dir = ::opendir("/proc");
    if (dir == nullptr)
        return out;
    while (dirent *e = ::readdir(dir)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        const auto open = line.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == "vistrel")
            out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

bool waitForViewers(pid_t parent, std::size_t n, int timeoutMs = 60000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (viewersOf(parent).size() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(AcrossSites, TheOtherSiteFollowsTheMastersViewersAndALateJoinerCatchesUp)
{
    if (::access(vistrel.c_str(), X_OK) != 0)
        GTEST_SKIP() << "vistrel is not built yet";
    testsupport::TempDir tmp;
    testsupport::NatsCluster nats(tmp.path(), 3);
    ASSERT_TRUE(nats.ready());
    testsupport::ParloGateway one(tmp.file("one.log"), nats.url(0), {"--site", "one"});
    testsupport::ParloGateway two(tmp.file("two.log"), nats.url(1), {"--site", "two"});
    ASSERT_TRUE(one.listening()) << testsupport::readFile(tmp.file("one.log"));
    ASSERT_TRUE(two.listening()) << testsupport::readFile(tmp.file("two.log"));

    std::map<std::string, std::string> env = mapEnv("");
    env["FAKE_VIEWER_SOCKET"] = "";
    env["GIS_VIEWER_PATH"] = vistrel;
    env["GIS_SB_ROOT"] = "http://127.0.0.1:1/";
    env["GIS_CACHE_DIR"] = tmp.file("cache");
    testsupport::writeFile(tmp.file("Xresources"), "vistrel.geometry: 320x240+700+560\n");
    env["XENVIRONMENT"] = tmp.file("Xresources");

    XWindowProbe x;
    ASSERT_TRUE(x.ok());
    const auto args = [](const char *title, const char *geometry, int port) {
        return std::vector<std::string>{"-title", title, "-geometry",
                                        geometry, "8",   std::to_string(port)};
    };
    Mapcenter master(env, args("sites-master", "+20+20", one.port()), tmp.file("master.txt"));
    const Window top = x.findTopLevel("sites-master");
    ASSERT_NE(top, 0u) << testsupport::readFile(tmp.file("master.txt"));
    Mapcenter slave(env, args("sites-slave", "+300+20", two.port()), tmp.file("slave.txt"));
    ASSERT_NE(x.findTopLevel("sites-slave"), 0u);

    x.clickButton(top, 0, 200);
    EXPECT_TRUE(waitForViewers(master.pid(), 1)) << testsupport::readFile(tmp.file("master.txt"));
    EXPECT_TRUE(waitForViewers(slave.pid(), 1)) << testsupport::readFile(tmp.file("slave.txt"))
                                                << testsupport::readFile(tmp.file("two.log"));

    // A participant joining now at the second site asks the master (at the first) for the
    // running viewers and starts them.
    Mapcenter late(env, args("sites-late", "+20+400", two.port()), tmp.file("late.txt"));
    ASSERT_NE(x.findTopLevel("sites-late"), 0u);
    EXPECT_TRUE(waitForViewers(late.pid(), 1)) << testsupport::readFile(tmp.file("late.txt"));

    // The master's viewer ends: the others' end too.
    const std::vector<pid_t> mine = viewersOf(master.pid());
    ASSERT_EQ(mine.size(), 1u);
    const pid_t masterViewer = mine[0];
    ::kill(masterViewer, SIGTERM);
    EXPECT_TRUE(waitForViewers(slave.pid(), 0));
    EXPECT_TRUE(waitForViewers(late.pid(), 0));

    one.terminate();
    two.terminate();
    EXPECT_EQ(master.waitExit(), 0);
    EXPECT_EQ(slave.waitExit(), 0);
    EXPECT_EQ(late.waitExit(), 0);
}

namespace {

using testsupport::Bytes;
using testsupport::FakeParticipant;
using testsupport::Frame;

// A camera message for viewer 1: position and a rotation about the vertical axis, big-endian
// floats.
Bytes camera(int step)
{
    const float angle = 0.05f * static_cast<float>(step);
    const float values[7] = {100.0f + static_cast<float>(step),
                             250.5f,
                             4000.0f - 7.25f * static_cast<float>(step),
                             0.0f,
                             0.0f,
                             std::sin(angle / 2),
                             std::cos(angle / 2)};
    Bytes payload;
    for (float v : values) {
        std::uint32_t u = 0;
        std::memcpy(&u, &v, 4);
        for (int shift = 24; shift >= 0; shift -= 8)
            payload.push_back(static_cast<unsigned char>(u >> shift));
    }
    return testsupport::frame(0, 1, payload);
}

// Asks viewer 1 of the other participants for its camera (quick synchronisation request) and
// returns the payload of its answer; empty when none came.
Bytes cameraOfViewer1(FakeParticipant &asker)
{
    testsupport::sendAll(asker.fd(), testsupport::frame(6, 1, {1}));
    for (int i = 0; i < 10000; ++i) {
        const Frame f = testsupport::readFrame(asker.fd(), 30000);
        if (!f.ok)
            return {};
        if (f.msgID == 0 && f.vID == 1 && f.payload.size() == 28)
            return f.payload;
    }
    return {};
}

} // namespace

TEST(AcrossSites, ARecordedSessionReplayedIntoAFreshServerEndsWithTheSameCamera)
{
    if (::access(vistrel.c_str(), X_OK) != 0)
        GTEST_SKIP() << "vistrel is not built yet";
    testsupport::TempDir tmp;
    testsupport::NatsCluster nats(tmp.path(), 1);
    ASSERT_TRUE(nats.ready());
    std::map<std::string, std::string> env = mapEnv("");
    env["FAKE_VIEWER_SOCKET"] = "";
    env["GIS_VIEWER_PATH"] = vistrel;
    env["GIS_SB_ROOT"] = "http://127.0.0.1:1/";
    env["GIS_CACHE_DIR"] = tmp.file("cache");
    testsupport::writeFile(tmp.file("Xresources"), "vistrel.geometry: 320x240+700+560\n");
    env["XENVIRONMENT"] = tmp.file("Xresources");
    XWindowProbe x;
    ASSERT_TRUE(x.ok());
    const std::string log = tmp.file("gw.log");

    // The recorded session: a leader (played by the test) starts viewer 1 at a real control
    // centre and moves its camera; the viewer's final camera is asked for at the end.
    Bytes original;
    {
        testsupport::ParloGateway gateway(log, nats.url(0), {"--record"});
        ASSERT_TRUE(gateway.listening()) << testsupport::readFile(log);
        FakeParticipant leader(gateway.port(), 41);
        ASSERT_EQ(leader.askMode(), 10);
        Mapcenter follower(env,
                           {"-title", "replay-original", "-geometry", "+20+20", "41",
                            std::to_string(gateway.port())},
                           tmp.file("original.txt"));
        ASSERT_NE(x.findTopLevel("replay-original"), 0u);
        testsupport::sendAll(leader.fd(), testsupport::frame(0, 0, {1}));
        ASSERT_TRUE(waitForViewers(follower.pid(), 1))
            << testsupport::readFile(tmp.file("original.txt"));
        for (int step = 0; step < 40; ++step) {
            testsupport::sendAll(leader.fd(), camera(step));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        original = cameraOfViewer1(leader);
        ASSERT_EQ(original.size(), 28u) << testsupport::readFile(tmp.file("original.txt"));
        const Bytes last = camera(39);
        EXPECT_EQ(original, Bytes(last.begin() + 10, last.end()));
        // Everything the leader sent (start, 40 cameras, the request) and the control centre's
        // synchronisation request and the viewer's answer are in the stream before it ends.
        const std::string file = tmp.file("session.rec");
        bool complete = false;
        for (int i = 0; i < 100 && !complete; ++i) {
            testsupport::BuiltProgram exporter("parlo-replay",
                                               {"export", "--nats", nats.url(0), "41", file},
                                               tmp.file("export.log"));
            ASSERT_EQ(exporter.waitExit(60000), 0) << testsupport::readFile(tmp.file("export.log"));
            const std::string data = testsupport::readFile(file);
            complete = data.size() > 28 && data.find(std::string(original.begin(), original.end()),
                                                     data.size() - 28 - 10) != std::string::npos;
            if (!complete)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(complete);
        follower.terminate();
    }

    // Played into a fresh server, twice as fast, for a fresh control centre: its viewer ends with
    // exactly the same camera.
    testsupport::ParloServer fresh(tmp.file("fresh.log"));
    testsupport::BuiltProgram player("parlo-replay",
                                     {"play", "--speed", "2", "--file", tmp.file("session.rec"),
                                      "41", std::to_string(fresh.port())},
                                     tmp.file("play.log"));
    for (int i = 0; i < 3000 && testsupport::readFile(tmp.file("play.log")).find("waiting") ==
                                    std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Mapcenter replayed(
        env, {"-title", "replay-fresh", "-geometry", "+300+20", "41", std::to_string(fresh.port())},
        tmp.file("fresh.txt"));
    ASSERT_NE(x.findTopLevel("replay-fresh"), 0u);
    EXPECT_EQ(player.waitExit(120000), 0) << testsupport::readFile(tmp.file("play.log"));
    ASSERT_TRUE(waitForViewers(replayed.pid(), 1)) << testsupport::readFile(tmp.file("fresh.txt"));
    FakeParticipant reviewer(fresh.port(), 41);
    EXPECT_EQ(cameraOfViewer1(reviewer), original);
}
