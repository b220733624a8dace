// End to end with the real viewer: two control centres on one parlo; Launch at the master starts
// a viewer at both, the master's viewer ending ends the slave's, and a scene loaded by the
// master's viewer over HTTP is loaded by the slave's. Skipped until vistrel is built.
#include "DataServer.h"
#include "Harness.h"
#include "ParloServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mctest;

namespace {

const std::string vistrel = std::string(GIS_BIN_DIR) + "/vistrel";

// Child processes of parent running the program named comm.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string &comm)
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
        if (ppid == parent && state != 'Z' && line.substr(open + 1, close - open - 1) == comm)
            out.push_back(pid);
    }
    ::closedir(dir);
    return out;
}

bool waitForCount(pid_t parent, std::size_t n, int timeoutMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (childrenNamed(parent, "vistrel").size() == n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace

TEST(EndToEnd, LaunchAtTheMasterStartsAViewerAtBothAndItsEndEndsBoth)
{
    if (::access(vistrel.c_str(), X_OK) != 0)
        GTEST_SKIP() << "vistrel is not built yet";
    testsupport::TempDir tmp;
    testsupport::ParloServer parlo(tmp.file("parlo.log"));
    const int port = parlo.port();
    std::map<std::string, std::string> env = mapEnv("");
    env["FAKE_VIEWER_SOCKET"] = "";
    env["GIS_VIEWER_PATH"] = vistrel;
    env["GIS_SB_ROOT"] = "http://127.0.0.1:1/";
    env["GIS_CACHE_DIR"] = tmp.file("cache");

    XWindowProbe x;
    ASSERT_TRUE(x.ok());
    Mapcenter master(env,
                     {"-title", "e2e-master", "-geometry", "+20+20", "5", std::to_string(port)},
                     tmp.file("master.txt"));
    const Window top = x.findTopLevel("e2e-master");
    ASSERT_NE(top, 0u) << testsupport::readFile(tmp.file("master.txt"));
    Mapcenter slave(env, {"-title", "e2e-slave", "-geometry", "+300+20", "5", std::to_string(port)},
                    tmp.file("slave.txt"));
    ASSERT_NE(x.findTopLevel("e2e-slave"), 0u);

    x.clickButton(top, 0, 200);
    EXPECT_TRUE(waitForCount(master.pid(), 1)) << testsupport::readFile(tmp.file("master.txt"));
    EXPECT_TRUE(waitForCount(slave.pid(), 1)) << testsupport::readFile(tmp.file("slave.txt"));

    const std::vector<pid_t> mine = childrenNamed(master.pid(), "vistrel");
    ASSERT_EQ(mine.size(), 1u);
    ::kill(mine[0], SIGTERM);
    EXPECT_TRUE(waitForCount(slave.pid(), 0));

    parlo.terminate();
    EXPECT_EQ(master.waitExit(), 0);
    EXPECT_EQ(slave.waitExit(), 0);
}

namespace {

using testsupport::DataServer;

int occurrences(const std::string &text, const std::string &what)
{
    int n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
        ++n;
    return n;
}

} // namespace

TEST(EndToEnd, SceneLoadedByTheMastersViewerIsLoadedByTheSlaves)
{
    if (::access(vistrel.c_str(), X_OK) != 0)
        GTEST_SKIP() << "vistrel is not built yet";
    testsupport::TempDir tmp;
    ::mkdir(tmp.file("root").c_str(), 0755);
    testsupport::writeFile(tmp.file("root/scene.iv"),
                           "#Inventor V2.1 ascii\nSeparator { Cube {} }\n");
    DataServer server(tmp.file("root"), tmp.file("run"));
    ASSERT_TRUE(server.running());
    const std::string scene = server.url("/scene.iv");

    // The master's viewer is started with the scene on its command line: a master announces
    // the URL it loads on its own account, and the announcement travels to the slave's viewer.
    testsupport::writeFile(tmp.file("vistrel"),
                           "#!/bin/bash\nexec -a vistrel '" + vistrel +
                               "' \"$@\" ${GIS_TEST_SCENE:+\"$GIS_TEST_SCENE\"}\n");
    ::chmod(tmp.file("vistrel").c_str(), 0755);
    // The viewers' windows stay clear of the other tests' corner.
    testsupport::writeFile(tmp.file("Xresources"), "vistrel.geometry: +700+560\n");

    testsupport::ParloServer parlo(tmp.file("parlo.log"));
    const int port = parlo.port();
    std::map<std::string, std::string> env = mapEnv("");
    env["FAKE_VIEWER_SOCKET"] = "";
    env["GIS_VIEWER_PATH"] = tmp.file("vistrel");
    env["GIS_SB_ROOT"] = "http://127.0.0.1:1/";
    env["GIS_TRACE"] = "1";
    env["XENVIRONMENT"] = tmp.file("Xresources");
    // Separate download caches, so that the slave's viewer has to fetch the scene itself.
    std::map<std::string, std::string> masterEnv = env, slaveEnv = env;
    ::mkdir(tmp.file("cache-m").c_str(), 0755);
    ::mkdir(tmp.file("cache-s").c_str(), 0755);
    masterEnv["GIS_CACHE_DIR"] = tmp.file("cache-m");
    masterEnv["GIS_TEST_SCENE"] = scene;
    slaveEnv["GIS_CACHE_DIR"] = tmp.file("cache-s");

    XWindowProbe x;
    ASSERT_TRUE(x.ok());
    Mapcenter master(masterEnv,
                     {"-title", "e2e-url-master", "-geometry", "+20+20", "6", std::to_string(port)},
                     tmp.file("master.txt"));
    const Window top = x.findTopLevel("e2e-url-master");
    ASSERT_NE(top, 0u) << testsupport::readFile(tmp.file("master.txt"));
    Mapcenter slave(slaveEnv,
                    {"-title", "e2e-url-slave", "-geometry", "+300+20", "6", std::to_string(port)},
                    tmp.file("slave.txt"));
    ASSERT_NE(x.findTopLevel("e2e-url-slave"), 0u);

    x.clickButton(top, 0, 200);
    EXPECT_TRUE(waitForCount(master.pid(), 1)) << testsupport::readFile(tmp.file("master.txt"));
    EXPECT_TRUE(waitForCount(slave.pid(), 1)) << testsupport::readFile(tmp.file("slave.txt"));

    // The slave's viewer executes the announcement (its trace goes to its control centre's
    // standard error) and downloads the scene itself.
    const std::string announced =
        "id=1 vid=255 len=" + std::to_string(scene.size()) + " received, executed";
    // Messages are executed in order: one received after the announcement means that the load
    // has finished.
    const auto loaded = [&]() {
        const std::string log = testsupport::readFile(tmp.file("slave.txt"));
        const auto at = log.find(announced);
        return at != std::string::npos &&
               log.find("received", at + announced.size()) != std::string::npos;
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end && !loaded())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string slaveLog = testsupport::readFile(tmp.file("slave.txt"));
    EXPECT_NE(slaveLog.find(announced), std::string::npos) << slaveLog;
    EXPECT_NE(testsupport::readFile(tmp.file("master.txt")).find("id=1 vid=255"),
              std::string::npos);

    parlo.terminate();
    EXPECT_EQ(master.waitExit(), 0);
    EXPECT_EQ(slave.waitExit(), 0);
    // The viewers end with their links; then the server's log is complete.
    waitForCount(master.pid(), 0);
    waitForCount(slave.pid(), 0);
    server.stop();
    EXPECT_EQ(occurrences(server.accessLog(), "GET /scene.iv 200\n"), 2) << server.accessLog();
}
