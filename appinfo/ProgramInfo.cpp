// --help and --version of every program.
#include "appinfo/ProgramInfo.h"

#include <cstdio>
#include <cstring>

namespace appinfo {

namespace {

// Prints each line of `lines` after `prefix` (for the usage lines) to `out`.
void printPrefixed(std::FILE *out, const char *prefix, const char *lines)
{
    const char *p = lines;
    while (*p != '\0') {
        const char *end = std::strchr(p, '\n');
        // A last line without a line feed is still printed, and one is added to it.
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        std::fprintf(out, "%s%.*s\n", prefix, static_cast<int>(n), p);
        p += n;
        // Stepping over the line feed is what moves p to the next line. Without it, p would stay
        // on the line feed and the loop would print empty lines forever. For "a\nb\n" two lines
        // are printed.
        if (*p == '\n')
            ++p;
    }
}

} // namespace

void printHelp(const Program &program)
{
    printPrefixed(stdout, "usage: ", program.usage);
    std::printf("\n%s\nOptions:\n%s", program.summary, program.options);
    std::printf("  --help               show this help and exit\n"
                "  --version            show the version and exit\n");
    std::printf("\nEnvironment:\n%s",
                *program.environment != '\0' ? program.environment : "  (none read)\n");
    std::printf("\nExit status:\n%s", program.exitStatus);
}

int standardOptions(int argc, char **argv, const Program &program)
{
    // Arguments are checked left to right, so whichever of --help and --version comes first is
    // answered. Any other argument is ignored here.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            printHelp(program);
            // Flushing puts the text out before the caller acts on the returned status.
            std::fflush(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s (%s) %s\n", program.name, GIS_PACKAGE, GIS_VERSION);
            std::fflush(stdout);
            return 0;
        }
    }
    return -1;
}

int usageError(const Program &program)
{
    printPrefixed(stderr, "usage: ", program.usage);
    std::fprintf(stderr, "Run '%s --help' for the options.\n", program.name);
    return 2;
}

} // namespace appinfo
