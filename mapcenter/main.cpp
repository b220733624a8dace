// Entry point of mapcenter, the control centre.
#include "mapcenter/ControlCenter.h"

#include "appinfo/ProgramInfo.h"

#include <ace/Log_Msg.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The strings, in order, give the program name, the synopsis, a description, the X toolkit
// options, the environment and the exit statuses.
const appinfo::Program program = {
    "mapcenter",
    "mapcenter [X toolkit options] APPID PORT\n",
    "The control centre: a Motif window with the map of the region and its grid of terrain\n"
    "tiles (X resource class ControlCenter). APPID identifies the application to the\n"
    "collaboration server, PORT is the server's TCP port on the local host. On the master the\n"
    "user drags a rectangle of tiles and presses Launch to start viewers.\n",
    "  -display DISPLAY     the X display to use\n"
    "  -geometry GEOMETRY   size and place of the window\n"
    "  -title TITLE         the window title\n"
    "  -name NAME           the application name for resources\n"
    "  -xrm RESOURCE        a resource line, e.g. 'ControlCenter*background: grey'\n"
    "                       (and the other standard X toolkit options)\n",
    "  GIS_VIEWER_PATH      path of the viewer program, vistrel (required)\n"
    "  GIS_MAP_PATH         XPM map of the region\n"
    "  GIS_MAP_CHSIZE       tile size in arc-minutes (missing or 0: no map)\n"
    "  GIS_MAP_CHHPIX       tile width in pixels (missing or 0: no map)\n"
    "  GIS_MAP_CHVPIX       tile height in pixels (missing or 0: no map)\n"
    "  GIS_MAP_NWLON        north-west corner of the map, whole degrees, positive west\n"
    "  GIS_MAP_NWLAT        north-west corner of the map, whole degrees, positive north\n"
    "  GIS_PARTICIPANT      the name others see when this participant leads (default: the\n"
    "                       user name)\n"
    "  DISPLAY              the X display\n"
    "  XENVIRONMENT         a resource file read by the X toolkit\n",
    "  0    Quit, the collaboration link ended, or it could not be set up (socket, connect,\n"
    "       write errors are printed)\n"
    "  1    GIS_VIEWER_PATH missing, APPID or PORT missing, or no display\n"
    "  2    a wrong option\n",
};

// An argument the X toolkit left over that looks like an option (a negative APPID does not).
bool isOption(const char *arg)
{
    // For example, "-display" and "+rv" count as options, while "-5" does not. A lone "-" does
    // count, because arg[1] is then the terminating zero, not a digit.
    return (arg[0] == '-' || arg[0] == '+') && !std::isdigit(static_cast<unsigned char>(arg[1]));
}

} // namespace

int main(int argc, char **argv)
{
    // Before the environment and the display; the X toolkit has no options with two dashes.
    const int answered = appinfo::standardOptions(argc, argv, program);
    // A non-negative result means standardOptions has dealt with the command line itself, and that
    // value is the exit status.
    if (answered >= 0)
        return answered;
    // Any argument that still begins with two dashes after standardOptions is a usage error.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0)
            return appinfo::usageError(program);
    }
    // ACE logging is silenced: nothing goes to stderr, and a zero priority mask for the process
    // lets no message through.
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
    ACE_LOG_MSG->priority_mask(0, ACE_Log_Msg::PROCESS);

    auto *center = new ControlCenter();
    // With SIGCHLD ignored, viewer children that end are reaped by the system and leave no
    // zombies.
    std::signal(SIGCHLD, SIG_IGN);
    // A viewer that has gone must show as a failed write, not end the control centre.
    std::signal(SIGPIPE, SIG_IGN);

    // The order matters: the environment parameters come first, then the GUI, whose toolkit
    // consumes its own options and returns the remaining argument count, then the link, and last
    // the event loop.
    center->paramsInit();
    const int left = center->guiInit(argc, argv);
    // Whatever still looks like an option after guiInit is unknown to the X toolkit, so it exits
    // with the usage error status.
    for (int i = 1; i < left; ++i) {
        if (isOption(argv[i]))
            std::exit(appinfo::usageError(program));
    }
    // argv[1] is APPID and argv[2] is PORT. Any further arguments are ignored.
    if (left < 3) {
        std::fputs("Missing arguments\n", stderr);
        std::exit(1);
    }
    // atoi yields 0 for text that is not a number, and reports no error.
    center->linkInit(std::atoi(argv[1]), std::atoi(argv[2]));
    center->run();
}
