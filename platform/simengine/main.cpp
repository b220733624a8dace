// Entry point of simengine, the simulation engine stand-in: it joins parlo as a participant of an
// application and plays a scripted scenario of simulation messages for an area.
// simengine [-a W,N,EW,NS] [-r SECONDS] [-n STEPS] [-q] APPID PORT
#include "platform/simengine/Scenario.h"

#include "appinfo/ProgramInfo.h"

#include "protocol/ByteOrder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Frame header values: the two channel numbers, the mode query's message ID, the mode byte parlo
// answers for the master, and the vid byte sent with every data frame.
constexpr int CHANNEL_QUERY = 30;
constexpr int CHANNEL_DATA = 31;
constexpr unsigned char MODE_QUERY_ID = 1;
constexpr unsigned char MODE_MASTER = 10;
constexpr unsigned char ALL_VIEWERS = 255;

const appinfo::Program program = {
    "simengine",
    "simengine [-a W,N,EW,NS] [-r SECONDS] [-n STEPS] [-q] APPID PORT\n",
    "Stand-in simulation engine: joins parlo on PORT as a participant of application APPID and\n"
    "plays a deterministic scenario of aircraft and ground objects over the area. Viewers in\n"
    "the radar-operator mode show the objects.\n",
    "  -a W,N,EW,NS         area in arc-minutes: west edge, north edge, east-west and\n"
    "                       north-south extent, longitude positive west\n"
    "                       (default 4800,2700,60,60)\n"
    "  -r SECONDS           seconds per motion step (default 1)\n"
    "  -n STEPS             stop after this many steps (default 0: run until parlo goes away)\n"
    "  -q                   ask parlo for the mode after registering (the first participant\n"
    "                       to ask becomes the master, so start the control centre first)\n",
    "",
    "  0    the steps were played, or parlo closed the connection\n"
    "  1    parlo could not be reached, or did not answer the mode query\n"
    "  2    a wrong command line\n",
};

int usage()
{
    return appinfo::usageError(program);
}

// Loops until every byte is sent, because send may take only part of the buffer. EINTR retries,
// and MSG_NOSIGNAL turns a dropped connection into a failed send instead of SIGPIPE.
bool sendAll(int fd, const unsigned char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        p += sent;
        n -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Frame layout: channel (4 bytes), then a length (4 bytes) that counts the id and vid bytes plus
// the payload, then id, vid and payload. An empty payload gives length 2 and a 10-byte frame.
bool sendFrame(int fd, int channel, unsigned char id, unsigned char vid,
               const std::vector<unsigned char> &payload)
{
    std::vector<unsigned char> frame(10 + payload.size());
    wire::putI32(frame.data(), channel);
    wire::putI32(frame.data() + 4, static_cast<std::int32_t>(payload.size() + 2));
    frame[8] = id;
    frame[9] = vid;
    std::copy(payload.begin(), payload.end(), frame.begin() + 10);
    return sendAll(fd, frame.data(), frame.size());
}

// Blocks until exactly n bytes have arrived. A return of 0 from recv (the peer closed) or any
// error other than EINTR gives false.
bool recvAll(int fd, unsigned char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Sends the mode query and reads frames until its answer; other frames are skipped. -1 when the
// link broke, else the answer's mode byte.
int askMode(int fd)
{
    if (!sendFrame(fd, CHANNEL_QUERY, MODE_QUERY_ID, 0, {}))
        return -1;
    for (;;) {
        unsigned char h[10];
        if (!recvAll(fd, h, sizeof h))
            return -1;
        // A length below 2 cannot even cover the id and vid bytes, so the stream is treated as
        // broken.
        const std::int32_t wireLength = wire::getI32(h + 4);
        if (wireLength < 2)
            return -1;
        // The answer is recognised by its id byte alone and carries the mode in the vid position.
        if (h[8] == MODE_QUERY_ID)
            return h[9];
        // Skip the payload in pieces: nothing is allocated for a length off the wire.
        std::size_t rest = static_cast<std::size_t>(wireLength - 2);
        unsigned char scratch[4096];
        while (rest > 0) {
            const std::size_t n = rest < sizeof scratch ? rest : sizeof scratch;
            if (!recvAll(fd, scratch, n))
                return -1;
            rest -= n;
        }
    }
}

// Reads and drops whatever the other participants sent, so that parlo never has to queue for
// us. False when parlo closed the connection.
bool drain(int fd)
{
    // MSG_DONTWAIT makes each recv return at once. The loop ends on the first empty read (EAGAIN
    // or EWOULDBLOCK, giving true), on an orderly close (0, giving false) or on another error
    // (false).
    unsigned char scratch[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (got > 0)
            continue;
        if (got == 0)
            return false;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
}

// The whole text must be a number: an empty text fails because strtod consumes nothing, and
// trailing characters leave end short of the terminator.
bool parseNumber(const char *text, double &value)
{
    char *end = nullptr;
    value = std::strtod(text, &end);
    return end != text && *end == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    // A non-negative result ends the program with that status; otherwise the arguments are parsed
    // below.
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    simengine::Area area;
    double step = 1.0;
    double steps = 0;
    bool queryMode = false;
    std::vector<const char *> positional;
    // Options and positional arguments may come in any order. An option with no following value,
    // or any other argument that starts with '-', is a usage error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-q") {
            queryMode = true;
        } else if ((arg == "-a" || arg == "-r" || arg == "-n") && i + 1 < argc) {
            const char *value = argv[++i];
            if (arg == "-a" && !simengine::parseArea(value, area))
                return usage();
            // !(step >= 0.001) rejects NaN as well as values that are too small.
            if (arg == "-r" && (!parseNumber(value, step) || !(step >= 0.001) || step > 3600))
                return usage();
            // The bound of 1e9 keeps twice the step count within a 32-bit long.
            if (arg == "-n" && (!parseNumber(value, steps) || steps < 0 || steps > 1e9))
                return usage();
        } else if (!arg.empty() && arg[0] != '-') {
            positional.push_back(argv[i]);
        } else {
            return usage();
        }
    }
    double appId = 0, port = 0;
    // APPID must fit a 32-bit signed integer, since it goes on the wire as four bytes.
    if (positional.size() != 2 || !parseNumber(positional[0], appId) ||
        !parseNumber(positional[1], port) || port < 1 || port > 65535 || appId < -2147483648.0 ||
        appId > 2147483647.0)
        return usage();

    // Ignoring SIGPIPE keeps a write to a closed socket from killing the process; sends also pass
    // MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        std::perror("socket");
        return 1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // parlo is reached on the local host only.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("connect");
        return 1;
    }
    // TCP_NODELAY sends each small frame at once instead of batching it; a failure of this call is
    // ignored.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The first bytes on the connection are the bare four-byte application ID, without a frame
    // header.
    unsigned char id[4];
    wire::putI32(id, static_cast<std::int32_t>(appId));
    if (!sendAll(fd, id, sizeof id)) {
        std::perror("write");
        return 1;
    }
    // With -q the mode is asked before any scenario data is sent; a broken link during the wait
    // exits with status 1.
    if (queryMode) {
        const int mode = askMode(fd);
        if (mode < 0) {
            std::fputs("simengine: parlo did not answer the mode query\n", stderr);
            return 1;
        }
        std::fprintf(stderr, "simengine: parlo made this participant the %s\n",
                     mode == MODE_MASTER ? "master" : "slave");
    }
    // The c_str of the temporary string stays valid until the end of the whole fprintf statement.
    std::fprintf(stderr, "simengine: application %d, area %d,%d,%d,%d, a step every %g s, %s\n",
                 static_cast<int>(appId), area.west, area.north, area.eastWest, area.northSouth,
                 step,
                 steps > 0 ? (std::to_string(static_cast<long>(steps)) + " steps").c_str()
                           : "until parlo goes away");

    simengine::Scenario scenario(area, step);
    using Clock = std::chrono::steady_clock;
    const auto begin = Clock::now();
    // Zero half steps means no limit.
    const long halfSteps = static_cast<long>(steps) * 2;
    for (long h = 0; halfSteps == 0 || h < halfSteps; ++h) {
        // Half steps are timed from the start, so that delays do not add up.
        const auto due = begin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(h * step / 2));
        // Draining comes before the time check, so incoming data is read on every half step even
        // when that half step is already due. poll returns early when data arrives, and the loop
        // then drains again.
        for (;;) {
            if (!drain(fd)) {
                std::fputs("simengine: parlo closed the connection\n", stderr);
                return 0;
            }
            const auto now = Clock::now();
            if (now >= due)
                break;
            // duration_cast truncates, so less than 1 ms left gives 0; the added millisecond keeps
            // poll from returning at once and the loop from spinning.
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(wait.count()) + 1);
        }
        // Every message of the half step goes out on the data channel. A failed send counts as
        // parlo closing and ends the program with status 0.
        for (const simengine::Message &m : scenario.at(h)) {
            if (!sendFrame(fd, CHANNEL_DATA, m.id, ALL_VIEWERS, m.payload)) {
                std::fputs("simengine: parlo closed the connection\n", stderr);
                return 0;
            }
        }
    }
    ::close(fd);
    return 0;
}
