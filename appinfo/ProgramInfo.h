// The standard options every program answers before it needs a display or its environment:
// --help (usage, options, environment, exit statuses on standard output) and --version.
#pragma once

namespace appinfo {

// What a program says about itself. Each text is a block of lines ending in a line feed; the
// options block has one "  -x VALUE   what it does" entry per option (continuation lines indented
// further), and --help and --version are added to it.
struct Program {
    const char *name;
    // Command lines after "usage: ", one per line.
    const char *usage;
    // What the program is, a few lines.
    const char *summary;
    const char *options;
    // Environment variables the program reads ("" for none).
    const char *environment;
    // One "  N  condition" line per status.
    const char *exitStatus;
};

// Looks for --help or --version among the arguments (the first one found wins) and answers it on
// standard output. Returns the status to end the process with (0), or -1 when neither was given.
int standardOptions(int argc, char **argv, const Program &program);

// Writes the usage lines and a pointer to --help on standard error; returns 2, the status of a
// wrong command line.
int usageError(const Program &program);

// The program's usage, summary, options, environment and exit statuses as --help prints them.
void printHelp(const Program &program);

} // namespace appinfo
