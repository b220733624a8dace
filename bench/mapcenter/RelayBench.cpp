// Relay benchmark: messages per second and one-way latency of viewer -> mapcenter -> other viewer
// and viewer -> mapcenter -> parlo -> mapcenter -> viewer, each against a bare chain of socket-pair
// forwarders with the same number of process hops, measured in the same run. Needs an X display.
#include <X11/Xlib.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Each frame is 10 header bytes plus these 64, 74 bytes in all.
constexpr int PAYLOAD = 64;
constexpr unsigned char BENCH_ID = 20; // a viewer message ID; nobody acts on it here
int K = 2000;                          // latency samples
int N = 20000;                         // throughput messages

// Monotonic clock in nanoseconds. Only differences between two calls mean anything.
std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Big-endian: put32(p, 66) writes the bytes 0, 0, 0, 66.
void put32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t get32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer return an error instead of raising
// SIGPIPE. Only EINTR is retried; any other failure, or a zero-byte send, returns false.
bool sendAll(int fd, const unsigned char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL);
        if (s <= 0) {
            if (s < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += s;
        n -= static_cast<std::size_t>(s);
    }
    return true;
}

// recv returns 0 when the peer closes, which ends the read with false. That is how readers and
// forwarders notice the end of the stream.
bool recvAll(int fd, unsigned char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// The frame holds the constant 31, then the length 66 (the payload plus the bytes at 8 and 9) as
// big-endian words, the ID, 255, and a payload of 'B', the big-endian sequence number and zeros.
void benchFrame(unsigned char *out, std::uint32_t seq)
{
    put32(out, 31);
    put32(out + 4, PAYLOAD + 2);
    out[8] = BENCH_ID;
    out[9] = 255;
    std::memset(out + 10, 0, PAYLOAD);
    out[10] = 'B';
    put32(out + 11, seq);
}

// Receives frames on fd and stamps the arrival of each benchmark message.
struct Endpoint {
    int fd = -1;
    // Arrival time per sequence number. An entry stays 0 until that frame arrives.
    std::vector<std::int64_t> arrived;
    // Counts benchmark frames seen. The release increment pairs with measure's acquire loads, so
    // arrived entries are visible once the count covers them.
    std::atomic<int> count{0};
    std::thread reader;

    void start(int total)
    {
        // The vector is sized before the thread starts because the reader writes into it without a
        // lock.
        arrived.assign(static_cast<std::size_t>(total), 0);
        reader = std::thread([this] {
            unsigned char h[10];
            std::vector<unsigned char> payload;
            // Reads until the socket closes or fails. The length field counts the two bytes at 8
            // and 9, hence the -2.
            while (recvAll(fd, h, 10)) {
                const std::uint32_t len = get32(h + 4) - 2;
                payload.resize(len);
                if (len > 0 && !recvAll(fd, payload.data(), len))
                    break;
                // Other frames arriving on this connection are read and dropped. Only 64-byte
                // benchmark frames record a time.
                if (h[8] == BENCH_ID && len == PAYLOAD && payload[0] == 'B') {
                    const std::uint32_t seq = get32(payload.data() + 1);
                    // Sequence numbers outside 0..total-1 are ignored, so a stray frame cannot
                    // write past arrived.
                    if (seq < arrived.size()) {
                        arrived[seq] = nowNs();
                        count.fetch_add(1, std::memory_order_release);
                    }
                }
            }
        });
    }
    void join()
    {
        if (reader.joinable())
            reader.join();
    }
};

struct Result {
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
};

// Latency samples one at a time, then a burst of N; receivers are the given endpoints.
std::vector<Result> measure(int sendFd, std::vector<Endpoint *> receivers)
{
    // Send times are kept only for the K latency frames. The N burst frames are timed together
    // from t0.
    std::vector<std::int64_t> sent(static_cast<std::size_t>(K + N));
    unsigned char f[10 + PAYLOAD];
    // Each latency frame waits until every receiver's count exceeds i. Frames therefore never
    // queue behind one another, and each sample is one frame's trip on its own.
    for (int i = 0; i < K; ++i) {
        benchFrame(f, static_cast<std::uint32_t>(i));
        sent[static_cast<std::size_t>(i)] = nowNs();
        sendAll(sendFd, f, sizeof f);
        for (Endpoint *e : receivers)
            while (e->count.load(std::memory_order_acquire) <= i)
                std::this_thread::yield();
    }
    const std::int64_t t0 = nowNs();
    std::vector<unsigned char> batch;
    // Burst frames are packed 32 to a send (32 × 74 = 2368 bytes) to cut the number of send calls.
    // The last frame flushes whatever remains.
    for (int i = K; i < K + N; ++i) {
        benchFrame(f, static_cast<std::uint32_t>(i));
        batch.insert(batch.end(), f, f + sizeof f);
        if (batch.size() >= 32 * sizeof f || i == K + N - 1) {
            sendAll(sendFd, batch.data(), batch.size());
            batch.clear();
        }
    }
    std::vector<Result> results;
    for (Endpoint *e : receivers) {
        // Polls every 200 µs until this receiver has all K + N frames. There is no timeout.
        while (e->count.load(std::memory_order_acquire) < K + N)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        Result r;
        // Throughput is measured up to the latest burst arrival. For example, N = 20000 with the
        // last frame 0.5 s after t0 gives 40000 messages per second.
        const std::int64_t last = *std::max_element(e->arrived.begin() + K, e->arrived.end());
        r.perSecond = N / ((last - t0) / 1e9);
        std::vector<double> lat;
        for (int i = 0; i < K; ++i)
            lat.push_back(
                (e->arrived[static_cast<std::size_t>(i)] - sent[static_cast<std::size_t>(i)]) /
                1e3);
        std::sort(lat.begin(), lat.end());
        // With K = 2000, p50 is sorted sample 1000 and p99 is sample 1980.
        r.p50us = lat[lat.size() / 2];
        r.p99us = lat[lat.size() * 99 / 100];
        results.push_back(r);
    }
    return results;
}

// A forwarder process: reads whole frames from `in` and writes them to `out`, as a relay does.
pid_t forwarder(int in, int out, const std::vector<int> &closeFds)
{
    // The parent gets the child's pid back. The child never returns: it forwards until either side
    // closes, then leaves with _exit.
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // The child closes every other chain socket. A forwarder still holding another pair's end
    // would keep that connection open after its owner closes it, and end of stream would never
    // arrive.
    for (int fd : closeFds)
        if (fd != in && fd != out)
            ::close(fd);
    unsigned char h[10];
    std::vector<unsigned char> payload;
    while (recvAll(in, h, 10)) {
        const std::uint32_t len = get32(h + 4) - 2;
        payload.resize(len);
        if (len > 0 && !recvAll(in, payload.data(), len))
            break;
        // The header and payload go out as two sends. A failed write ends the forwarder.
        if (!sendAll(out, h, 10) || (len > 0 && !sendAll(out, payload.data(), len)))
            break;
    }
    ::_exit(0);
}

// Builds hops forwarders between hops + 1 socket pairs. The benchmark sends into pair 0, forwarder
// j reads pair j and writes pair j + 1, and the endpoint reads the last pair. Three hops use four
// pairs.
Result bareChain(int hops)
{
    std::vector<int> fds;
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i <= hops; ++i) {
        int sv[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv);
        pairs.push_back({sv[0], sv[1]});
        fds.push_back(sv[0]);
        fds.push_back(sv[1]);
    }
    std::vector<pid_t> pids;
    for (int j = 0; j < hops; ++j)
        pids.push_back(forwarder(pairs[static_cast<std::size_t>(j)].second,
                                 pairs[static_cast<std::size_t>(j) + 1].first, fds));
    // The parent drops the ends the forwarders use, so each connection end is held only by the
    // process that uses it.
    for (int j = 0; j < hops; ++j) {
        ::close(pairs[static_cast<std::size_t>(j)].second);
        ::close(pairs[static_cast<std::size_t>(j) + 1].first);
    }
    Endpoint end;
    end.fd = pairs.back().second;
    end.start(K + N);
    const Result r = measure(pairs.front().first, {&end})[0];
    ::close(pairs.front().first);
    // The join can finish because closing the send end above lets end of stream pass through every
    // forwarder to the endpoint's reader.
    end.join();
    ::close(end.fd);
    // Reaps the forwarders, which exit once their input closes.
    for (pid_t p : pids)
        ::waitpid(p, nullptr, 0);
    return r;
}

// Starts a program with extra environment; its standard error goes to logPath.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &env,
            const std::string &logPath)
{
    const pid_t pid = ::fork();
    // The child sends standard error to the log and adds the variables with putenv. putenv keeps
    // pointers to the strings, which live in the child's copy of env until exec. Exit status 126
    // reports a failed execv.
    if (pid == 0) {
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (log >= 0)
            ::dup2(log, 2);
        for (const std::string &e : env)
            ::putenv(const_cast<char *>(e.c_str()));
        // execv does not search PATH, so args[0] must be a full path.
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(126);
    }
    return pid;
}

// Removes a leftover socket file first, because bind fails on an existing path. A path too long
// for sun_path is cut short.
int unixListener(const std::string &path)
{
    ::unlink(path.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(fd, 8);
    return fd;
}

// Accepts one bridge and returns its fd and viewer ID (from its first line).
std::pair<int, int> acceptViewer(int listenFd)
{
    // Waits up to 30 s for a connection. On a timeout the fd is -1.
    pollfd p{listenFd, POLLIN, 0};
    if (::poll(&p, 1, 30000) <= 0)
        return {-1, 0};
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    std::string line;
    char c;
    // The first line is read one byte at a time so nothing past its line feed is consumed. The
    // frame stream is left whole for the Endpoint.
    while (::recv(fd, &c, 1, 0) == 1 && c != '\n')
        line += c;
    char name[64], mode[8];
    int linkFd = 0, id = 0;
    // Of the four fields in the line, only the third, the viewer ID, is kept.
    std::sscanf(line.c_str(), "%63s %d %d %7s", name, &linkFd, &id, mode);
    return {fd, id};
}

unsigned long findWindow(Display *dpy, const std::string &title)
{
    // Tries up to 600 times, 50 ms apart (about 30 s), for a viewable top-level window with this
    // title. Returns 0 if none appears.
    for (int attempt = 0; attempt < 600; ++attempt) {
        Window root = DefaultRootWindow(dpy), parent = 0, *children = nullptr;
        unsigned n = 0;
        unsigned long found = 0;
        XQueryTree(dpy, root, &root, &parent, &children, &n);
        for (unsigned i = 0; i < n && found == 0; ++i) {
            char *name = nullptr;
            XWindowAttributes a;
            if (XFetchName(dpy, children[i], &name) != 0 && name != nullptr) {
                if (title == name && XGetWindowAttributes(dpy, children[i], &a) != 0 &&
                    a.map_state == IsViewable)
                    found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr)
            XFree(children);
        if (found != 0)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

// Binding to port 0 lets the kernel choose a free loopback port, read back with getsockname. The
// socket is closed before the port is handed on.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void print(const char *name, const Result &r)
{
    std::printf("%-52s %10.0f %10.1f %10.1f\n", name, r.perSecond, r.p50us, r.p99us);
}

} // namespace

int main(int argc, char **argv)
{
    // The first argument replaces N (throughput messages) and the second replaces K (latency
    // samples).
    if (argc > 1)
        N = std::atoi(argv[1]);
    if (argc > 2)
        K = std::atoi(argv[2]);
    // Ignoring SIGPIPE stops writes to closed sockets from killing the process, including the
    // forwarders forked from it.
    std::signal(SIGPIPE, SIG_IGN);
    Display *dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fputs("relay_bench: needs an X display (DISPLAY)\n", stderr);
        return 1;
    }
    const std::string bin = GIS_BIN_DIR;
    char dirTemplate[] = "/tmp/relaybench.XXXXXX";
    const std::string dir = ::mkdtemp(dirTemplate);

    std::printf("relay benchmark: %d messages of %d payload bytes for throughput, %d one at a time "
                "for latency\n",
                N, PAYLOAD, K);
    std::printf("%-52s %10s %10s %10s\n", "path", "msgs/s", "p50 us", "p99 us");
    // The bare chains run first, before any relay process exists.
    const Result bare3 = bareChain(3);
    const Result bare5 = bareChain(5);
    print("bare socket-pair chain, 3 hops", bare3);
    print("bare socket-pair chain, 5 hops", bare5);

    const int port = freePort();
    const pid_t parlo = spawn({bin + "/parlo", std::to_string(port)}, {}, dir + "/parlo.log");
    const int listenM = unixListener(dir + "/m.sock");
    const int listenS = unixListener(dir + "/s.sock");
    const std::string viewer = "GIS_VIEWER_PATH=" + bin + "/bench_viewer";
    // Gives parlo time to start before the control centres that are handed its port come up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Each control centre runs with bench_viewer as GIS_VIEWER_PATH and its own listener path in
    // FAKE_VIEWER_SOCKET. That is why both listeners are created before it starts.
    const pid_t master =
        spawn({bin + "/mapcenter", "-title", "relaybench-master", "-geometry", "+10+10", "1",
               std::to_string(port)},
              {viewer, "FAKE_VIEWER_SOCKET=" + dir + "/m.sock"}, dir + "/master.log");
    // Waiting for the master's window to be viewable means the slave starts only after the master
    // is up.
    const unsigned long masterWin = findWindow(dpy, "relaybench-master");
    const pid_t slave =
        spawn({bin + "/mapcenter", "-title", "relaybench-slave", "-geometry", "+300+10", "1",
               std::to_string(port)},
              {viewer, "FAKE_VIEWER_SOCKET=" + dir + "/s.sock"}, dir + "/slave.log");
    const unsigned long slaveWin = findWindow(dpy, "relaybench-slave");
    if (masterWin == 0 || slaveWin == 0) {
        std::fputs("relay_bench: control centres did not start\n", stderr);
        return 1;
    }
    // No map: Launch is the upper of the two buttons.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, masterWin, &root, &parent, &children, &n);
    XWindowAttributes a{};
    XGetWindowAttributes(dpy, children[0], &a);
    // Clicks at half the width and a quarter of the height of the first child window. A 200 × 80
    // child is clicked at 100, 20.
    const std::string click = "xdotool mousemove --window " + std::to_string(children[0]) + " " +
                              std::to_string(a.width / 2) + " " + std::to_string(a.height / 4) +
                              " click 1 >/dev/null";
    XFree(children);

    // ends owns the endpoints. mv and sv map viewer IDs 1 and 2 to the master's and the slave's
    // endpoints; index 0 is unused.
    std::vector<std::unique_ptr<Endpoint>> ends;
    Endpoint *mv[3] = {};
    Endpoint *sv[3] = {};
    // Each click must bring one viewer to each listener, and each viewer must report ID 1 or 2.
    // Two rounds fill both maps.
    for (int i = 0; i < 2; ++i) {
        if (std::system(click.c_str()) != 0)
            return 1;
        const auto m = acceptViewer(listenM);
        const auto s = acceptViewer(listenS);
        if (m.first < 0 || s.first < 0 || m.second < 1 || m.second > 2 || s.second < 1 ||
            s.second > 2) {
            std::fputs("relay_bench: viewers did not start\n", stderr);
            return 1;
        }
        for (auto v : {m, s}) {
            ends.push_back(std::make_unique<Endpoint>());
            ends.back()->fd = v.first;
            ends.back()->start(K + N);
            (v == m ? mv : sv)[v.second] = ends.back().get();
        }
    }
    // Master viewer 1 sends. Master viewer 2 is the one-relay path and slave viewer 1 is the path
    // through parlo, so r[0] and r[1] follow that order.
    const std::vector<Result> r = measure(mv[1]->fd, {mv[2], sv[1]});
    print("viewer -> mapcenter -> viewer", r[0]);
    print("viewer -> mapcenter -> parlo -> mapcenter -> viewer", r[1]);
    // Subtracting the bare chain with the same hop count leaves what the relays add. For example,
    // a p50 of 45 µs against 30 µs bare reports 15 µs.
    std::printf("added by mapcenter (vs 3 hops): p50 %.1f us, p99 %.1f us; throughput %.0f%%\n",
                r[0].p50us - bare3.p50us, r[0].p99us - bare3.p99us,
                100.0 * r[0].perSecond / bare3.perSecond);
    std::printf("added by mapcenter, parlo, mapcenter (vs 5 hops): p50 %.1f us, p99 %.1f us; "
                "throughput %.0f%%\n",
                r[1].p50us - bare5.p50us, r[1].p99us - bare5.p99us,
                100.0 * r[1].perSecond / bare5.perSecond);

    ::kill(master, SIGTERM);
    ::kill(slave, SIGTERM);
    ::kill(parlo, SIGTERM);
    // Reaps the three processes after SIGTERM.
    for (pid_t p : {master, slave, parlo})
        ::waitpid(p, nullptr, 0);
    // shutdown wakes each reader blocked in recv, so its thread can end and be joined.
    for (auto &e : ends) {
        ::shutdown(e->fd, SHUT_RDWR);
        e->join();
        ::close(e->fd);
    }
    ::close(listenM);
    ::close(listenS);
    // Removes the temporary folder with the logs and sockets.
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
