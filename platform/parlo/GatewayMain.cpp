// Entry of parlo's gateway mode: options, the lease setting, signals.
#include "platform/parlo/GatewayMain.h"

#include "platform/parlo/NatsGateway.h"

#include "platform/parlo/Listener.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace parlo {

namespace {

// The gateway the signal handler stops; set only while run() is under way, so a signal never
// reaches one that is not open or is already being destroyed.
Gateway *running = nullptr;

// Does only what stop() does: sets an atomic flag and writes one byte to the wake-up pipe, which
// run() notices at its next poll.
void onSignal(int)
{
    if (running != nullptr)
        running->stop();
}

// Status 2 is the bad-command-line status of gatewayMain.
int usage()
{
    std::fputs("usage: parlo --nats URL[,URL...] [--creds FILE] [--site NAME] [--record] "
               "[-l ADDRESS] [-q MAXQUEUE_BYTES] PORT\n",
               stderr);
    return 2;
}

// Empty pieces are dropped: "a,,b," gives {"a", "b"}, and "," gives nothing, which gatewayMain
// refuses.
std::vector<std::string> splitUrls(const std::string &list)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        const auto comma = list.find(',', start);
        const std::string one =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!one.empty())
            out.push_back(one);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

} // namespace

// Matches "--nats" anywhere, even where it stands as the value of another option.
bool wantsGateway(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--nats") == 0)
            return true;
    return false;
}

int gatewayMain(int argc, char **argv)
{
    GatewaySettings settings;
    bool havePort = false;
    // An option needing a value but placed last, a second port operand or any unknown word ends in
    // usage(); a repeated option keeps its last value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool takesValue =
            arg == "-l" || arg == "-q" || arg == "--nats" || arg == "--creds" || arg == "--site";
        if (takesValue && i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "-l") {
                settings.address = value;
            } else if (arg == "--nats") {
                settings.natsUrls = splitUrls(value);
                if (settings.natsUrls.empty())
                    return usage();
            } else if (arg == "--creds") {
                settings.credsFile = value;
            } else if (arg == "--site") {
                settings.site = value;
            } else {
                char *end = nullptr;
                const unsigned long long q = std::strtoull(value, &end, 10);
                // The queue limit must be a whole decimal number with nothing after it, and not 0.
                if (end == value || *end != '\0' || q == 0)
                    return usage();
                settings.maxQueue = static_cast<std::size_t>(q);
            }
        } else if (arg == "--record") {
            settings.record = true;
        } else if (!havePort && !arg.empty() && arg[0] != '-') {
            if (!parsePort(arg, settings.port))
                return usage();
            havePort = true;
        } else {
            return usage();
        }
    }
    if (!havePort)
        return usage();
    // The lease of a master's claim, in seconds: how long after its gateway or site is lost
    // another participant can take over.
    if (const char *lease = std::getenv("GIS_PARLO_LEASE")) {
        char *end = nullptr;
        const double v = std::strtod(lease, &end);
        // The negated range test also refuses NaN; "0.2" or "7200" fail here with status 2.
        if (end == lease || *end != '\0' || !(v >= 0.5 && v <= 3600)) {
            std::fprintf(stderr, "parlo: GIS_PARLO_LEASE must be seconds between 0.5 and 3600\n");
            return 2;
        }
        settings.leaseSeconds = v;
    }

    // Ignored before any socket is written, so writing to a peer that has closed returns an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    Gateway gateway(settings);
    if (gateway.open() != 0)
        return 1;
    // Set before the handlers are installed; a signal arriving earlier still has its default
    // action.
    running = &gateway;
    // No SA_RESTART: poll in run() is interrupted, retries on EINTR and then finds the wake-up
    // byte.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    const int status = gateway.run();
    // Cleared before the gateway is destroyed at the end of this scope.
    running = nullptr;
    return status;
}

} // namespace parlo
