// A program started by a test: arguments, environment changes, standard error into a file and
// the descriptors it keeps; it dies with the test process and is stopped when the test ends.
#pragma once

#include <sys/types.h>

#include <csignal>

#include <map>
#include <string>
#include <vector>

namespace testsupport {

// Path of a program of the build.
std::string builtProgram(const std::string &name);

struct ChildOptions {
    // Variables set in the child; an empty value unsets the variable.
    std::map<std::string, std::string> env;
    // Standard error goes to this file when given.
    std::string stderrPath;
    // Descriptors the child keeps open across exec (close-on-exec is cleared on them).
    std::vector<int> keepFds;
    // The signal the destructor stops a still running child with (it is killed after 10 s).
    int stopSignal = SIGTERM;
    // Standard input from /dev/null instead of the test's.
    bool stdinFromNull = false;
    // Keep SIGPIPE ignored in the child, as it is for programs the control centre starts.
    bool ignoreSigpipe = false;
};

class ChildProcess {
public:
    // Starts program with argv (argv[0] included). The child runs with SIGPIPE at its default,
    // as from a shell, unless the options say otherwise; a failed exec ends it with status 127.
    ChildProcess(const std::string &program, const std::vector<std::string> &argv,
                 const ChildOptions &options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    pid_t pid() const { return pid_; }
    void signal(int sig);
    // Waits up to timeoutMs (negative: without limit) for the child to end: its exit status,
    // 128 + the signal that ended it, or -1 while it still runs.
    int waitExit(int timeoutMs = -1);
    // Sends the signal and waits for the end: the exit status as waitExit gives it.
    int terminate(int sig = SIGTERM, int timeoutMs = 10000);

private:
    pid_t pid_ = -1;
    int status_ = -1;
    int stopSignal_;
};

// A program of the build started by name: its arguments follow the name, its standard error
// goes to logPath.
class BuiltProgram : public ChildProcess {
public:
    BuiltProgram(const std::string &name, const std::vector<std::string> &args,
                 const std::string &logPath, const std::map<std::string, std::string> &env = {});
};

} // namespace testsupport
