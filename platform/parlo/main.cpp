// Entry point of parlo, the collaboration server: parlo [-l ADDRESS] [-q MAXQUEUE] PORT
#include "platform/parlo/ParloServer.h"

#include "appinfo/ProgramInfo.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

parlo::Server *running = nullptr;

void onSignal(int)
{
    running->stop();
}

const appinfo::Program program = {
    "parlo",
    "parlo [-l ADDRESS] [-q MAXQUEUE_BYTES] PORT\n",
    "Stand-in collaboration server. Control centres connect on PORT and register with an\n"
    "application identifier; the first participant of an application to ask is the master,\n"
    "and when the master leaves the next to ask takes over. Every message is relayed unchanged\n"
    "and in order to the other participants of the same application. Logs to standard error.\n",
    "  -l ADDRESS           address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
    "  -q MAXQUEUE_BYTES    output queue limit per participant; one that passes it is dropped\n"
    "                       (default 8388608, 8 MiB)\n",
    "",
    "  0    ended by SIGTERM or SIGINT\n"
    "  1    it could not listen on the address and port\n"
    "  2    a wrong command line\n",
};

int usage()
{
    return appinfo::usageError(program);
}

} // namespace

int main(int argc, char **argv)
{
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    parlo::Settings settings;
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "-l" || arg == "-q") && i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "-l") {
                settings.address = value;
            } else {
                char *end = nullptr;
                const unsigned long long q = std::strtoull(value, &end, 10);
                if (end == value || *end != '\0' || q == 0)
                    return usage();
                settings.maxQueue = static_cast<std::size_t>(q);
            }
        } else if (!havePort && !arg.empty() && arg[0] != '-') {
            char *end = nullptr;
            const long port = std::strtol(arg.c_str(), &end, 10);
            if (*end != '\0' || port < 0 || port > 65535)
                return usage();
            settings.port = static_cast<int>(port);
            havePort = true;
        } else {
            return usage();
        }
    }
    if (!havePort)
        return usage();

    std::signal(SIGPIPE, SIG_IGN);
    parlo::Server server(settings);
    if (server.open() != 0)
        return 1;
    running = &server;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    return server.run();
}
