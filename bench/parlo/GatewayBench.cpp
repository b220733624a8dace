// Collaboration relay benchmark: one-way latency (p50, p99) and messages per second from one
// participant to another through a single parlo, through two parlo gateways over one NATS node
// and over a three-node NATS cluster, each against a bare chain of TCP forwarding processes with
// the same number of process hops, measured in the same run. Needs nats-server.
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
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PAYLOAD = 64;
constexpr unsigned char BENCH_ID = 20;
int K = 2000;  // latency samples
int N = 20000; // throughput messages
std::vector<pid_t> children;
std::string workDir;

std::int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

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

// Loops until all n bytes are written, retrying on EINTR; returns false on any other error or a
// zero-byte send. MSG_NOSIGNAL makes a closed peer show up as an error instead of raising SIGPIPE.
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

// Reads exactly n bytes and returns false once the peer closes (recv returns 0) or on an error
// other than EINTR, so callers can stop at end of stream.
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

// Binds port 0 on loopback so the kernel picks a free port, reads the port back, and closes the
// socket so a spawned server can bind that port itself.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Retries every 20 ms until the deadline because a freshly spawned server may not accept yet;
// returns -1 when it never connects.
int connectTo(int port, int timeoutMs = 10000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            // TCP_NODELAY sends each small frame at once instead of holding it for Nagle
            // coalescing, which would inflate the measured latency.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// A connected loopback TCP pair.
void tcpPair(int &a, int &b)
{
    // An ephemeral loopback listener with a backlog of one; accept returns the far end of the
    // connect just made, after which the listener is no longer needed.
    const int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(l, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    ::listen(l, 1);
    socklen_t len = sizeof addr;
    ::getsockname(l, reinterpret_cast<sockaddr *>(&addr), &len);
    a = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(a, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    b = ::accept(l, nullptr, nullptr);
    ::close(l);
    const int one = 1;
    ::setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string readText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Forks and execs argv[0] by its path, with no PATH search, and sends the child's stderr to
// logPath, which waitForText later polls. The child exits with 127 if exec fails. The pid is added
// to children.
pid_t spawn(const std::vector<std::string> &argv, const std::string &logPath,
            const std::string &envName = "", const std::string &envValue = "")
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            ::dup2(err, 2);
        if (!envName.empty())
            ::setenv(envName.c_str(), envValue.c_str(), 1);
        std::vector<char *> av;
        for (const auto &a : argv)
            av.push_back(const_cast<char *>(a.c_str()));
        av.push_back(nullptr);
        ::execv(av[0], av.data());
        ::_exit(127);
    }
    children.push_back(pid);
    return pid;
}

// Rereads the whole log every 20 ms looking for text; returns false once timeoutMs passes without
// it.
bool waitForText(const std::string &path, const std::string &text, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (readText(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Sends SIGTERM to every child first and only then waits for each, so they shut down in parallel
// rather than one after another.
void stopChildren()
{
    for (pid_t p : children)
        ::kill(p, SIGTERM);
    for (pid_t p : children)
        ::waitpid(p, nullptr, 0);
    children.clear();
}

// NATS nodes (clustered when more than one); their client ports.
std::vector<int> startNats(int nodes, const std::string &tag)
{
    // Each node gets a client port and a route port. All ports are chosen before any config is
    // written, so every node can list its peers' route ports.
    std::vector<int> client, route;
    for (int i = 0; i < nodes; ++i) {
        client.push_back(freePort());
        route.push_back(freePort());
    }
    for (int i = 0; i < nodes; ++i) {
        const std::string name = tag + "n" + std::to_string(i + 1);
        std::string conf = "server_name: " + name +
                           "\nlisten: 127.0.0.1:" + std::to_string(client[i]) +
                           "\njetstream { store_dir: \"" + workDir + "/" + name + "\" }\n";
        // With three nodes, node 1's routes name nodes 2 and 3, node 2's name 1 and 3, and so on:
        // a full mesh of routes.
        if (nodes > 1) {
            conf += "cluster { name: bench, listen: 127.0.0.1:" + std::to_string(route[i]) +
                    ", routes: [";
            const char *sep = "";
            for (int j = 0; j < nodes; ++j)
                if (j != i) {
                    conf += sep + std::string("nats-route://127.0.0.1:") + std::to_string(route[j]);
                    sep = ", ";
                }
            conf += "] }\n";
        }
        std::ofstream(workDir + "/" + name + ".conf") << conf;
        spawn({"/usr/sbin/nats-server", "-c", workDir + "/" + name + ".conf"},
              workDir + "/" + name + ".log");
    }
    // Waits on each node's log for readiness before any gateway connects to a client port.
    for (int i = 0; i < nodes; ++i)
        waitForText(workDir + "/" + tag + "n" + std::to_string(i + 1) + ".log", "Server is ready",
                    30000);
    return client;
}

// parlo, or a parlo gateway on the given NATS URL; its port once it listens, -1 otherwise.
int startParlo(const std::string &natsUrl, const std::string &name)
{
    const int port = freePort();
    std::vector<std::string> argv{std::string(GIS_BIN_DIR) + "/parlo"};
    // Without a NATS URL the process gets only the port and runs standalone; with one it also gets
    // the URL and the name as its site.
    if (!natsUrl.empty()) {
        argv.push_back("--nats");
        argv.push_back(natsUrl);
        argv.push_back("--site");
        argv.push_back(name);
    }
    argv.push_back(std::to_string(port));
    const std::string log = workDir + "/" + name + ".log";
    spawn(argv, log);
    // The log is printed on failure so the reason the process did not start is visible.
    if (!waitForText(log, "listening", 120000)) {
        std::fprintf(stderr, "gateway_bench: %s did not start:\n%s", name.c_str(),
                     readText(log).c_str());
        return -1;
    }
    return port;
}

// Joins application 1 at the server on port and asks the mode.
int join(int port)
{
    // Sends a 4-byte registration word of 1. It then sends a 10-byte frame with first word 30 and
    // length word 2, which covers just the bytes at offsets 8 and 9, so there is no payload.
    const int fd = connectTo(port);
    if (fd < 0)
        return -1;
    unsigned char reg[4];
    put32(reg, 1);
    sendAll(fd, reg, 4);
    const unsigned char query[10] = {0, 0, 0, 30, 0, 0, 0, 2, 1, 0};
    sendAll(fd, query, sizeof query);
    unsigned char h[10];
    // Reads and discards frames until one arrives with first word 30 and byte 8 equal to 1; a
    // closed connection gives -1.
    for (;;) {
        if (!recvAll(fd, h, 10))
            return -1;
        // The length word counts bytes 8 and 9 as well as the payload, hence the minus 2. A bench
        // frame carries PAYLOAD + 2 = 66.
        const std::uint32_t len = get32(h + 4) - 2;
        std::vector<unsigned char> skip(len);
        if (len > 0 && !recvAll(fd, skip.data(), len))
            return -1;
        if (h[8] == 1 && get32(h) == 30)
            return fd;
    }
}

// Frame layout: word 31, length PAYLOAD + 2, BENCH_ID, byte 255, then PAYLOAD bytes. The payload
// starts with 'B' and the big-endian sequence number, with zeros after.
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

// ok is false when not every message arrived before the deadline; report then prints "incomplete"
// and the other fields stay zero.
struct Result {
    double perSecond = 0;
    double p50us = 0;
    double p99us = 0;
    bool ok = false;
};

// Latency samples one at a time, then a burst of N, from sendFd to recvFd.
Result measure(int sendFd, int recvFd)
{
    // arrived[seq] receives the reader's arrival time for sequence seq. Sequences 0 to K-1 are
    // latency probes and K to K+N-1 are the burst.
    std::vector<std::int64_t> arrived(static_cast<std::size_t>(K + N), 0);
    std::atomic<int> count{0};
    std::thread reader([&] {
        unsigned char h[10];
        std::vector<unsigned char> payload;
        // The reader stops after K + N bench messages or when the connection closes. Frames of
        // other kinds are read whole and ignored.
        while (count.load() < K + N && recvAll(recvFd, h, 10)) {
            const std::uint32_t len = get32(h + 4) - 2;
            payload.resize(len);
            if (len > 0 && !recvAll(recvFd, payload.data(), len))
                break;
            if (h[8] == BENCH_ID && len == PAYLOAD && payload[0] == 'B') {
                const std::uint32_t seq = get32(payload.data() + 1);
                // Out-of-range sequence numbers are dropped, so a stray frame cannot write past
                // the table.
                if (seq < arrived.size()) {
                    arrived[seq] = nowNs();
                    // This release pairs with the sender's acquire loads, so an arrival time is
                    // visible once the count includes it.
                    count.fetch_add(1, std::memory_order_release);
                }
            }
        }
    });
    std::vector<std::int64_t> sent(static_cast<std::size_t>(K));
    unsigned char f[10 + PAYLOAD];
    Result r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Only one message is in flight at a time: each send waits until message i has arrived, so its
    // latency is never queued behind earlier messages. The wait gives up at the shared 120 s
    // deadline.
    for (int i = 0; i < K; ++i) {
        benchFrame(f, static_cast<std::uint32_t>(i));
        sent[static_cast<std::size_t>(i)] = nowNs();
        sendAll(sendFd, f, sizeof f);
        while (count.load(std::memory_order_acquire) <= i &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    }
    // Throughput runs from just before the first burst send to the latest burst arrival.
    const std::int64_t t0 = nowNs();
    std::vector<unsigned char> batch;
    for (int i = K; i < K + N; ++i) {
        benchFrame(f, static_cast<std::uint32_t>(i));
        batch.insert(batch.end(), f, f + sizeof f);
        // Gathers 32 frames per send to cut syscall cost, and the remainder goes out at i == K + N
        // - 1. With N = 20000 that makes 625 sends.
        if (batch.size() >= 32 * sizeof f || i == K + N - 1) {
            sendAll(sendFd, batch.data(), batch.size());
            batch.clear();
        }
    }
    while (count.load(std::memory_order_acquire) < K + N &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    // Shutting down recvFd wakes the reader if it is still blocked in recv after a timeout, so
    // join cannot hang.
    r.ok = count.load() == K + N;
    ::shutdown(recvFd, SHUT_RDWR);
    reader.join();
    if (!r.ok)
        return r;
    // Worked example: N = 20000 with the last arrival 0.5 s after t0 gives 40000 msg/s.
    const std::int64_t last = *std::max_element(arrived.begin() + K, arrived.end());
    r.perSecond = N / ((last - t0) / 1e9);
    std::vector<double> lat;
    for (int i = 0; i < K; ++i)
        lat.push_back((arrived[static_cast<std::size_t>(i)] - sent[static_cast<std::size_t>(i)]) /
                      1e3);
    std::sort(lat.begin(), lat.end());
    // With K = 2000, the sorted latencies give p50 at index 1000 and p99 at index 1980, both in
    // microseconds.
    r.p50us = lat[lat.size() / 2];
    r.p99us = lat[lat.size() * 99 / 100];
    return r;
}

// A chain of `hops` forwarding processes over loopback TCP: bytes written to the returned
// sending end come out at recvFd.
void bareChain(int hops, int &sendFd, int &recvFd)
{
    // Makes hops + 1 connected pairs, and process h forwards from b of pair h to a of pair h + 1.
    // For hops = 1 the ends are [a0 b0 a1 b1]: the child forwards b0 to a1, and the caller keeps
    // a0 and b1.
    std::vector<int> ends; // pairs: [a0 b0 a1 b1 ...]
    for (int i = 0; i <= hops; ++i) {
        int a = -1, b = -1;
        tcpPair(a, b);
        ends.push_back(a);
        ends.push_back(b);
    }
    for (int h = 0; h < hops; ++h) {
        const int in = ends[2 * h + 1], out = ends[2 * h + 2];
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Each forwarder closes every other inherited end. When its upstream closes, recv then
            // returns 0 and it exits, closing its downstream end in turn.
            for (int fd : ends)
                if (fd != in && fd != out)
                    ::close(fd);
            unsigned char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(in, buf, sizeof buf, 0);
                if (n <= 0 || !sendAll(out, buf, static_cast<std::size_t>(n)))
                    break;
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    sendFd = ends[0];
    recvFd = ends[2 * hops + 1];
    // The parent closes the interior ends, indices 1 to 2 * hops. Otherwise its copies would keep
    // the chain open after the caller closes sendFd.
    for (std::size_t i = 1; i + 1 < ends.size(); ++i)
        ::close(ends[i]);
}

void report(const char *name, const Result &r)
{
    if (!r.ok) {
        std::printf("%-44s  incomplete\n", name);
        return;
    }
    std::printf("%-44s %10.0f msg/s   p50 %8.1f us   p99 %8.1f us\n", name, r.perSecond, r.p50us,
                r.p99us);
    std::fflush(stdout);
}

// Both participants join before measuring; an empty Result (ok false) comes back if either join
// fails.
Result viaServers(int portA, int portB)
{
    const int a = join(portA);
    const int b = join(portB);
    if (a < 0 || b < 0)
        return {};
    const Result r = measure(a, b);
    ::close(a);
    ::close(b);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    // The first argument replaces N and the second replaces K. atoi yields 0 for non-numbers,
    // which the check below rejects.
    if (argc > 1)
        N = std::atoi(argv[1]);
    if (argc > 2)
        K = std::atoi(argv[2]);
    if (N <= 0 || K <= 0) {
        std::fputs("usage: gateway_bench [N [K]]\n", stderr);
        return 2;
    }
    // Keeps a write to a socket whose peer has gone from killing the benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    char dir[] = "/tmp/gateway_bench.XXXXXX";
    if (::mkdtemp(dir) == nullptr)
        return 1;
    workDir = dir;
    std::printf("%d messages of %d payload bytes for throughput, %d one at a time for latency\n", N,
                PAYLOAD, K);
    {
        int s = -1, r = -1;
        bareChain(1, s, r);
        report("bare chain, 1 forwarding process", measure(s, r));
        ::close(s);
        ::close(r);
    }
    {
        // An empty URL starts a standalone server, and both participants join the same port.
        const int port = startParlo("", "parlo");
        report("single parlo", port > 0 ? viaServers(port, port) : Result{});
        stopChildren();
    }
    {
        int s = -1, r = -1;
        // Three forwarders match the three processes in the next block: gateway, NATS node,
        // gateway.
        bareChain(3, s, r);
        report("bare chain, 3 forwarding processes", measure(s, r));
        ::close(s);
        ::close(r);
        // Terminates and reaps this chain's three forwarders.
        stopChildren();
    }
    {
        const std::vector<int> nodes = startNats(1, "single-");
        const std::string url = "nats://127.0.0.1:" + std::to_string(nodes[0]);
        const int one = startParlo(url, "one1");
        const int two = startParlo(url, "two1");
        report("two gateways over one NATS node",
               one > 0 && two > 0 ? viaServers(one, two) : Result{});
        stopChildren();
    }
    {
        const std::vector<int> nodes = startNats(3, "cluster-");
        // Each gateway talks to a different node, so messages also cross a route between cluster
        // nodes.
        const int one = startParlo("nats://127.0.0.1:" + std::to_string(nodes[0]), "one3");
        const int two = startParlo("nats://127.0.0.1:" + std::to_string(nodes[1]), "two3");
        report("two gateways over a three-node NATS cluster",
               one > 0 && two > 0 ? viaServers(one, two) : Result{});
        stopChildren();
    }
    // Removes the logs, configs and JetStream store directories in one go.
    std::system(("rm -rf '" + workDir + "'").c_str());
    return 0;
}
