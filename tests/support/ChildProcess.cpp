/*
 * Starts test programs as child processes and keeps their exit state: the constructor forks, sets
 * up the child's environment, signals and descriptors, then execs. Afterwards signal, waitExit and
 * terminate act only while pid_ is positive and status_ is still -1, the value that means not yet
 * reaped. waitExit stores the exit status in status_, so later calls return it without waiting
 * again. The destructor stops a child that is still unreaped with its stop signal, and uses
 * SIGKILL if that wait fails.
 */
#include "ChildProcess.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

std::string builtProgram(const std::string &name)
{
    return std::string(GIS_BIN_DIR) + "/" + name;
}

namespace {

std::vector<std::string> withName(const std::string &name, const std::vector<std::string> &args)
{
    std::vector<std::string> argv{name};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

ChildProcess::ChildProcess(const std::string &program, const std::vector<std::string> &argv,
                           const ChildOptions &options)
    : stopSignal_(options.stopSignal)
{
    // Everything the child needs is prepared before fork: after it only async-signal-safe calls
    // are made (the test process may have threads).
    std::vector<std::string> args = argv;
    // av points into args, a local copy that stays alive until execv in the child, so the pointers
    // remain valid.
    std::vector<char *> av;
    for (std::string &a : args)
        av.push_back(&a[0]);
    av.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    if (pid_ == 0) {
        dieWithTheTest();
        ::signal(SIGPIPE, options.ignoreSigpipe ? SIG_IGN : SIG_DFL);
        for (const auto &e : options.env) {
            // An empty value removes the variable from the child's environment instead of setting
            // it to empty.
            if (e.second.empty())
                ::unsetenv(e.first.c_str());
            else
                ::setenv(e.first.c_str(), e.second.c_str(), 1);
        }
        if (options.stdinFromNull) {
            const int in = ::open("/dev/null", O_RDONLY);
            if (in >= 0) {
                ::dup2(in, 0);
                ::close(in);
            }
        }
        if (!options.stderrPath.empty()) {
            const int err = ::open(options.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err >= 0) {
                ::dup2(err, 2);
                ::close(err);
            }
        }
        // Clearing close-on-exec keeps these descriptors open in the executed program; if execv
        // fails, the child exits with 127.
        for (int fd : options.keepFds)
            ::fcntl(fd, F_SETFD, 0);
        ::execv(program.c_str(), av.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess()
{
    // terminate returns -1 when the child has not exited in time; only then is it killed outright
    // and waited for.
    if (pid_ > 0 && status_ == -1 && terminate(stopSignal_) == -1) {
        ::kill(pid_, SIGKILL);
        waitExit();
    }
}

void ChildProcess::signal(int sig)
{
    if (pid_ > 0 && status_ == -1)
        ::kill(pid_, sig);
}

int ChildProcess::waitExit(int timeoutMs)
{
    if (pid_ <= 0 || status_ != -1)
        return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        // A negative timeout blocks in waitpid; otherwise the loop polls with WNOHANG every 10 ms
        // until the deadline.
        const pid_t r = ::waitpid(pid_, &st, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == pid_) {
            // A child killed by a signal reports 128 plus the signal number, e.g. SIGTERM (15)
            // gives 143.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return status_;
        }
        if (r < 0 && errno != EINTR)
            return -1;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= end)
            return -1;
        if (r == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int ChildProcess::terminate(int sig, int timeoutMs)
{
    signal(sig);
    return waitExit(timeoutMs);
}

BuiltProgram::BuiltProgram(const std::string &name, const std::vector<std::string> &args,
                           const std::string &logPath,
                           const std::map<std::string, std::string> &env)
    : ChildProcess(builtProgram(name), withName(name, args),
                   {env, logPath, {}, SIGTERM, false, false})
{
}

} // namespace testsupport
