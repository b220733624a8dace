// Runs a program to its end with a chosen environment and collects what it wrote.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace programtest {

struct Run {
    int status = -1; // exit status, 128 + signal, -1 when it could not be run or did not end
    std::string out;
    std::string err;
};

// Runs program with args (argv[0] is the program's name) in an environment of only `env`
// (the sanitizers' settings of the test are passed on), standard input from /dev/null; waits up
// to timeoutMs (then kills it).
Run run(const std::string &program, const std::vector<std::string> &args,
        const std::map<std::string, std::string> &env = {}, int timeoutMs = 120000);

// The programs of the build that are installed (GIS_PROGRAMS, comma-separated).
std::vector<std::string> programs();

// The lines of a section of --help: from the line "<title>:" to the next empty line.
std::vector<std::string> helpSection(const std::string &help, const std::string &title);

// The names at the heads of the entries of a --help section: the first word of each line
// indented by two spaces (continuation lines are indented further).
std::vector<std::string> entryNames(const std::vector<std::string> &section);

} // namespace programtest
