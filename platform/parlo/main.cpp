// Entry point of parlo, the collaboration server: parlo [-l ADDRESS] [-q MAXQUEUE] PORT; with
// --nats it is one gateway of a collaboration across hosts (GatewayMain.h).
#include "platform/parlo/ParloServer.h"

#ifdef PARLO_HAVE_NATS
#include "platform/parlo/GatewayMain.h"
#endif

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

int usage()
{
    std::fputs("usage: parlo [-l ADDRESS] [-q MAXQUEUE_BYTES] PORT\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
#ifdef PARLO_HAVE_NATS
    if (parlo::wantsGateway(argc, argv))
        return parlo::gatewayMain(argc, argv);
#endif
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
