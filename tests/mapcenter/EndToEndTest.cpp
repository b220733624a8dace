// End to end with the real viewer: two control centres on one parlo; Launch at the master starts
// a viewer at both, and the master's viewer ending ends the slave's. Skipped until vistrel is
// built.
#include "Harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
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
    const int port = testsupport::freeTcpPort();
    const pid_t parlo = ::fork();
    if (parlo == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        const std::string program = std::string(GIS_BIN_DIR) + "/parlo";
        ::execl(program.c_str(), "parlo", std::to_string(port).c_str(),
                static_cast<char *>(nullptr));
        ::_exit(126);
    }
    std::map<std::string, std::string> env = mapEnv("");
    env["FAKE_VIEWER_SOCKET"] = "";
    env["GIS_VIEWER_PATH"] = vistrel;
    env["GIS_SB_ROOT"] = "http://127.0.0.1:1/";
    env["GIS_CACHE_DIR"] = tmp.file("cache");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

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

    ::kill(parlo, SIGTERM);
    ::waitpid(parlo, nullptr, 0);
    EXPECT_EQ(master.waitExit(), 0);
    EXPECT_EQ(slave.waitExit(), 0);
}
