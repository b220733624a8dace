// Entry point of parlo, the collaboration server:
// parlo [-l ADDRESS] [-q HIGHWATER_BYTES] [-t STALL_SECONDS] PORT; with --nats it is one gateway
// of a collaboration across hosts (GatewayMain.h).
#include "platform/parlo/ParloServer.h"

#include "appinfo/ProgramInfo.h"
#include "platform/parlo/Listener.h"

#ifdef PARLO_HAVE_NATS
#include "platform/parlo/GatewayMain.h"
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Set only after open() succeeds and before the handlers are installed, so onSignal never finds it
// null.
parlo::Server *running = nullptr;

void onSignal(int)
{
    // stop() only writes one byte to a pipe, which is why it may run inside a signal handler.
    running->stop();
}

// Help, option, environment and exit-status texts used by appinfo's standard options and usage
// error; GIS_PARLO_LEASE matters only in gateway mode.
const appinfo::Program program = {
    "parlo",
    "parlo [-l ADDRESS] [-q HIGHWATER_BYTES] [-t STALL_SECONDS] PORT\n"
    "       parlo --nats URL[,URL...] [--creds FILE] [--site NAME] [--record] [-l ADDRESS]\n"
    "             [-q MAXQUEUE_BYTES] PORT\n",
    "Stand-in collaboration server. Control centres connect on PORT and register with an\n"
    "application identifier; the first participant of an application to ask is the master.\n"
    "When the master leaves, the others are told (control message 5) and the first to ask\n"
    "for control (control message 6) leads. Every message is relayed unchanged and in order\n"
    "to the other participants of the same application. Logs to standard error.\n"
    "With --nats it is one gateway of a collaboration across hosts: the gateways of one NATS\n"
    "cluster relay each application's messages between their sites and keep one master per\n"
    "application cluster-wide (a leased JetStream key-value record).\n",
    "  -l ADDRESS           address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
    "  -q HIGHWATER_BYTES   bytes waiting for one participant above which the senders of its\n"
    "                       application are held back (default 8388608, 8 MiB)\n"
    "  -t STALL_SECONDS     a participant with bytes waiting that takes none of them for this\n"
    "                       long is dropped (default 10)\n"
    "  --nats URL[,URL...]  gateway mode: the NATS servers to connect to\n"
    "  --creds FILE         gateway mode: credentials (user/password, token, a NATS .creds\n"
    "                       file, TLS CA, certificate and key); never given on the command line\n"
    "  --site NAME          gateway mode: the site's name in the log\n"
    "  --record             gateway mode: keep the messages in a JetStream stream for\n"
    "                       parlo-replay\n",
    "  GIS_PARLO_LEASE      gateway mode: seconds a master's record lives without renewal\n"
    "                       (0.5 to 3600, default 5)\n",
    "  0    ended by SIGTERM or SIGINT\n"
    "  1    it could not listen on the address and port, or NATS refused the gateway\n"
    "  2    a wrong command line\n",
};

int usage()
{
    return appinfo::usageError(program);
}

} // namespace

int main(int argc, char **argv)
{
    // A non-negative result means a standard option was handled and is the exit status; -1
    // continues with parlo's own arguments.
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
#ifdef PARLO_HAVE_NATS
    // Gateway mode parses the whole command line itself, so the loop below never sees --nats.
    if (parlo::wantsGateway(argc, argv))
        return parlo::gatewayMain(argc, argv);
#endif
    parlo::Settings settings;
    bool havePort = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last without a value falls through to the usage error.
        if ((arg == "-l" || arg == "-q" || arg == "-t") && i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "-l") {
                settings.address = value;
            } else {
                char *end = nullptr;
                const unsigned long long q = std::strtoull(value, &end, 10);
                // Rejects an empty value, trailing characters and zero, and caps the stall time at
                // 86400 s, which also keeps the cast to int below in range.
                if (end == value || *end != '\0' || q == 0 || (arg == "-t" && q > 86400))
                    return usage();
                if (arg == "-q")
                    settings.highWater = static_cast<std::size_t>(q);
                else
                    settings.stallSeconds = static_cast<int>(q);
            }
        } else if (!havePort && !arg.empty() && arg[0] != '-') {
            if (!parlo::parsePort(arg, settings.port))
                return usage();
            havePort = true;
        } else {
            return usage();
        }
    }
    if (!havePort)
        return usage();

    // Sending to a peer that has closed then yields EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    parlo::Server server(settings);
    if (server.open() != 0)
        return 1;
    running = &server;
    // sa_flags stays 0 (no SA_RESTART), so a signal interrupts poll with EINTR and run() loops
    // back to see the wake byte.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // run()'s 0 or 1 becomes the exit status listed in the help text.
    return server.run();
}
