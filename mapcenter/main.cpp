// Entry point of mapcenter, the control centre.
#include "mapcenter/ControlCenter.h"

#include <ace/Log_Msg.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::STDERR);
    ACE_LOG_MSG->priority_mask(0, ACE_Log_Msg::PROCESS);

    auto *center = new ControlCenter();
    std::signal(SIGCHLD, SIG_IGN);
    // A viewer that has gone must show as a failed write, not end the control centre.
    std::signal(SIGPIPE, SIG_IGN);

    center->paramsInit();
    const int left = center->guiInit(argc, argv);
    if (left < 3) {
        std::fputs("Missing arguments\n", stderr);
        std::exit(1);
    }
    center->linkInit(std::atoi(argv[1]), std::atoi(argv[2]));
    center->run();
}
