// Running a program to its end for the program and install tests.
#include "ProgramRun.h"

#include "TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace programtest {

// Forks, and in the child points standard input at /dev/null and standard output and error at two
// files in a temporary directory, then calls execve with only the built environment. The parent
// polls with WNOHANG every 10 ms until the child ends or the deadline passes. If fork fails, the
// default Run with status -1 and empty output comes back.
Run run(const std::string &program, const std::vector<std::string> &args,
        const std::map<std::string, std::string> &env, int timeoutMs)
{
    testsupport::TempDir dir;
    const std::string outPath = dir.file("out"), errPath = dir.file("err");
    std::map<std::string, std::string> all = env;
    // The test's own sanitizer settings are passed on only when `env` does not name them, so a
    // caller's explicit value, such as detect_leaks=0, wins.
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *v = std::getenv(name);
        if (v != nullptr && all.count(name) == 0)
            all[name] = v;
    }
    std::vector<std::string> envStrings;
    for (const auto &kv : all)
        envStrings.push_back(kv.first + "=" + kv.second);
    // envp and argv hold pointers into envStrings and argCopy, so those vectors must not change
    // size or go away before execve. argCopy exists because args is const and execve needs
    // non-const char pointers.
    std::vector<char *> envp, argv;
    for (std::string &s : envStrings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = args;
    for (std::string &s : argCopy)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    Run result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        testsupport::dieWithTheTest();
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Status 127 from the child means a redirect file could not be opened or execve failed;
        // the parent reports it like any other exit status.
        if (in < 0 || out < 0 || err < 0)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid < 0)
        return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        // On timeout the child is killed and then reaped with a blocking waitpid, so no zombie is
        // left. status stays -1, and err ends with a note about the kill.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.out = testsupport::readFile(outPath);
            result.err = testsupport::readFile(errPath) + "\n(killed: did not end in time)";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A child ended by a signal is reported as 128 plus the signal number; SIGKILL (9), for
    // example, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = testsupport::readFile(outPath);
    result.err = testsupport::readFile(errPath);
    return result;
}

std::vector<std::string> programs()
{
    std::vector<std::string> names;
    // Empty pieces are skipped, so "a,,b," gives just a and b.
    std::stringstream list(GIS_PROGRAMS);
    std::string name;
    while (std::getline(list, name, ',')) {
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

std::vector<std::string> helpSection(const std::string &help, const std::string &title)
{
    std::vector<std::string> lines;
    std::stringstream in(help);
    std::string line;
    bool inside = false;
    // The title line itself is not included, and only the first matching title is read. With no
    // "<title>:" line the result is empty, and an unterminated section runs to the end of the
    // text.
    while (std::getline(in, line)) {
        if (inside && line.empty())
            break;
        if (inside)
            lines.push_back(line);
        if (line == title + ":")
            inside = true;
    }
    return lines;
}

std::vector<std::string> entryNames(const std::vector<std::string> &section)
{
    std::vector<std::string> names;
    for (const std::string &line : section) {
        // Skipped are lines under three characters, lines not starting with two spaces,
        // continuation lines with a third space, and lines whose entry starts with "(". The name
        // runs to the next space, or to the end of the line when there is none: "  --help  show
        // this" gives "--help".
        if (line.size() < 3 || line.compare(0, 2, "  ") != 0 || line[2] == ' ' || line[2] == '(')
            continue;
        names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return names;
}

} // namespace programtest
