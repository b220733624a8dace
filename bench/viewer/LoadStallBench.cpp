// The longest stall of the viewer's event loop while a 3 x 2 block of terrain tiles with both
// texture layers loads from a data server throttled to 2 MB/s.
//
// The viewer's control link is an input source of the same Xt loop that dispatches its X events:
// a quick-synchronisation request (msgQSYNC) sent every 5 ms is answered with a camera message
// as soon as the loop gets to it, so the longest time between two answers is the longest time
// the loop handled nothing, X events included. Needs a display.
//
//   load_stall_bench [KBYTES_PER_SECOND [VISTREL...]]     (default 2048)
//
// VISTREL: other builds of the viewer (an older one, say) measured in the same run after this
// build's own.
#include "protocol/ByteOrder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char MSG_CAMP = 0;
constexpr unsigned char MSG_SLAY = 2;
constexpr unsigned char MSG_NWRL = 3;
constexpr unsigned char MSG_QSYNC = 6;
constexpr unsigned char VIEWER = 1;

std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

bool sendFrame(int fd, unsigned char id, const std::vector<unsigned char> &payload)
{
    std::vector<unsigned char> f(10 + payload.size());
    wire::putI32(f.data(), 31);
    wire::putI32(f.data() + 4, static_cast<std::int32_t>(payload.size() + 2));
    f[8] = id;
    f[9] = VIEWER;
    std::copy(payload.begin(), payload.end(), f.begin() + 10);
    std::size_t done = 0;
    while (done < f.size()) {
        const ssize_t n = ::send(fd, f.data() + done, f.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, unsigned char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Lines of the data server's access log: the requests it has answered (lighttpd writes the log
// out about once a second).
int requestsServed(const std::string &log)
{
    std::ifstream in(log);
    int n = 0;
    std::string line;
    while (std::getline(in, line))
        ++n;
    return n;
}

// Loads the block into `vistrel` and prints its figures; false when the run failed.
bool measure(const std::string &vistrel, int kbps)
{
    char rootTemplate[] = "/tmp/gis-stall-bench.XXXXXX";
    if (!::mkdtemp(rootTemplate)) {
        std::perror("mkdtemp");
        return false;
    }
    const std::string root = rootTemplate;
    const std::string bin = GIS_BIN_DIR;
    // The block of run-session.sh: 3 x 2 tiles from column 3, row 6 of the sample grid.
    if (std::system(("'" + bin + "/mksample' --region 3,6,3,2 '" + root + "/data' >'" + root +
                     "/mksample.log' 2>&1")
                        .c_str()) != 0) {
        std::fprintf(stderr, "load_stall_bench: mksample failed\n");
        return false;
    }
    run("mkdir -p '" + root + "/cache' '" + root + "/textures' '" + root + "/run'");
    const int port = freePort();
    const std::string script = std::string(GIS_SOURCE_DIR) + "/scripts/data-server.sh";
    if (run("GIS_DATA_SERVER_KBPS=" + std::to_string(kbps) + " " + script + " start '" + root +
            "/data' " + std::to_string(port) + " '" + root + "/run'")
            .empty()) {
        std::fprintf(stderr, "load_stall_bench: the data server did not start\n");
        return false;
    }

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
        std::perror("socketpair");
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(sv[0]);
        ::setenv("GIS_CACHE_DIR", (root + "/cache").c_str(), 1);
        ::setenv("GIS_TEXTURE_DIR", (root + "/textures/").c_str(), 1);
        ::setenv("GIS_SB_ROOT", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
        const int log = ::open((root + "/vistrel.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(log, 2);
        const std::string fd = std::to_string(sv[1]);
        ::execl(vistrel.c_str(), "vistrel", fd.c_str(), "1", "m", static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(sv[1]);
    const int link = sv[0];

    // Every camera message from the viewer, timed as it arrives.
    std::mutex lock;
    std::vector<Clock::time_point> answers;
    std::atomic<bool> linkOpen{true};
    std::thread reader([&] {
        unsigned char h[10];
        std::vector<unsigned char> payload;
        while (readExactly(link, h, sizeof h)) {
            const std::int32_t length = wire::getI32(h + 4);
            if (length < 2 || length > (1 << 24))
                break;
            payload.resize(static_cast<std::size_t>(length - 2));
            if (!payload.empty() && !readExactly(link, payload.data(), payload.size()))
                break;
            if (h[8] == MSG_CAMP) {
                std::lock_guard<std::mutex> g(lock);
                answers.push_back(Clock::now());
            }
        }
        linkOpen = false;
    });
    const auto answered = [&] {
        std::lock_guard<std::mutex> g(lock);
        return answers.size();
    };

    // Up when it answers.
    const auto started = Clock::now();
    while (answered() == 0 && linkOpen && Clock::now() - started < std::chrono::seconds(60)) {
        sendFrame(link, MSG_QSYNC, {VIEWER});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (answered() == 0) {
        std::fprintf(stderr, "load_stall_bench: the viewer did not answer (see %s/vistrel.log)\n",
                     root.c_str());
        ::kill(pid, SIGTERM);
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The block (west, north, east-west, north-south in arc-minutes, longitude positive west)
    // and both texture layers, one after the other.
    std::vector<unsigned char> area(8);
    const unsigned short a[4] = {4755, 2610, 45, 30};
    for (int i = 0; i < 4; ++i)
        wire::putU16(area.data() + 2 * i, a[i]);
    const std::size_t before = answered();
    const auto t0 = Clock::now();
    sendFrame(link, MSG_NWRL, area);
    sendFrame(link, MSG_SLAY, {0});
    sendFrame(link, MSG_SLAY, {1});

    // Pings every 5 ms until every file the block needs has been served and the server has
    // been quiet for 5 s (it writes its log out lazily): the 6 elevation tiles, the 6 textures
    // of each layer and the 14 thumbnails of the aprons' neighbours for the last layer at
    // least (a viewer that builds the aprons before the second layer is chosen fetches the
    // first layer's thumbnails too). The log's first line is the data server's start-up probe.
    constexpr int BLOCK_REQUESTS = 1 + 6 + 2 * 6 + 14;
    const std::string accessLog = root + "/run/access.log";
    int served = -1;
    auto quietSince = Clock::now();
    while (linkOpen && Clock::now() - t0 < std::chrono::seconds(300)) {
        sendFrame(link, MSG_QSYNC, {VIEWER});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int now = requestsServed(accessLog);
        if (now != served) {
            served = now;
            quietSince = Clock::now();
        } else if (served >= BLOCK_REQUESTS &&
                   Clock::now() - quietSince > std::chrono::seconds(5) && answered() > before) {
            break;
        }
    }
    const auto end = Clock::now();
    ::kill(pid, SIGTERM);
    ::shutdown(link, SHUT_RDWR);
    reader.join();
    ::waitpid(pid, nullptr, 0);
    run(script + " stop '" + root + "/run'");

    double longest = 0;
    Clock::time_point previous = t0, loaded = t0;
    for (const Clock::time_point &t : answers) {
        if (t < t0)
            continue;
        const double gap = std::chrono::duration<double, std::milli>(t - previous).count();
        if (gap > longest) {
            longest = gap;
            loaded = t;
        }
        previous = t;
    }
    std::printf("%s: 3 x 2 tiles, two texture layers, data server at %d KB/s\n", vistrel.c_str(),
                kbps);
    std::printf("  requests served:                          %d (at least %d needed)\n", served - 1,
                BLOCK_REQUESTS - 1);
    std::printf("  longest event-loop stall (answer gap):    %.0f ms (ended %.1f s after the "
                "area was sent)\n",
                longest, std::chrono::duration<double>(loaded - t0).count());
    std::printf("  measured for:                             %.1f s, %zu answers\n",
                std::chrono::duration<double>(end - t0).count(), answers.size() - before);
    if (std::getenv("GIS_BENCH_KEEP") == nullptr)
        run("rm -rf '" + root + "'");
    else
        std::printf("  kept:                                     %s\n", root.c_str());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const int kbps = argc > 1 ? std::atoi(argv[1]) : 2048;
    if (kbps <= 0 || std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr,
                     "usage: load_stall_bench [KBYTES_PER_SECOND [VISTREL...]] (needs DISPLAY)\n");
        return 2;
    }
    std::vector<std::string> viewers{std::string(GIS_BIN_DIR) + "/vistrel"};
    for (int i = 2; i < argc; ++i)
        viewers.emplace_back(argv[i]);
    bool ok = true;
    for (const std::string &v : viewers)
        ok = measure(v, kbps) && ok;
    return ok ? 0 : 1;
}
