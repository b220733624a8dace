// End to end across two sites: control centres with the real viewer, each on its own site's parlo
// gateway over a three-node NATS cluster. Launch at the master starts a viewer at both sites, a
// participant joining late at the other site is brought up to date, and the master's viewer
// ending ends the others. Skipped until vistrel is built.
#include "Harness.h"
#include "NatsCluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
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
