/*
 * Starts nats-server nodes from generated configuration files and talks to them over raw sockets.
 * The constructor reserves every client and route port first, writes each node's file with routes
 * to the other nodes, starts the processes with standard error in per-node logs and waits for each
 * log to report readiness. request speaks the text client protocol on one short connection, and
 * streamLeader and leadStream build on it with JetStream API requests. ParloGateway starts the
 * build's gateway against given URLs and waits for its log.
 */
#include "NatsCluster.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr const char *NATS_SERVER = "/usr/sbin/nats-server";

// Polls the file every 20 ms until it contains text. It returns false early once a given process
// has exited.
bool waitForText(const std::string &path, const std::string &text, int timeoutMs,
                 ChildProcess *process)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (readFile(path).find(text) != std::string::npos)
            return true;
        if (process != nullptr && process->waitExit(0) != -1)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// For urls U, options {"x"} and port 9000, the arguments are --nats U x 9000.
std::vector<std::string> gatewayArgs(const std::string &urls, std::vector<std::string> options,
                                     int port)
{
    std::vector<std::string> args{"--nats", urls};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(std::to_string(port));
    return args;
}

// Adds what fd has to `buffer`, waiting until `end` at most; false on EOF, error or time-out.
bool fill(int fd, std::string &buffer, std::chrono::steady_clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{fd, POLLIN, 0};
    // left is the time to end in whole milliseconds; a deadline already passed fails without
    // polling.
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
        return false;
    char chunk[4096];
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0)
        return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

// Reads one line (without its CR LF) from fd into `line`, keeping what follows in `buffer`.
bool readLine(int fd, std::string &buffer, std::string &line,
              std::chrono::steady_clock::time_point end)
{
    for (;;) {
        // A line already buffered is returned before anything more is read, so bytes received past
        // one line serve the next call.
        const auto eol = buffer.find("\r\n");
        if (eol != std::string::npos) {
            line = buffer.substr(0, eol);
            buffer.erase(0, eol + 2);
            return true;
        }
        if (!fill(fd, buffer, end))
            return false;
    }
}

} // namespace

NatsCluster::NatsCluster(const std::string &dir, int nodes, const std::string &extraConfig,
                         const std::string &scheme)
    : dir_(dir), scheme_(scheme)
{
    // Every port is chosen before any node starts, so each configuration can name the route ports
    // of all other nodes.
    std::vector<int> routePorts;
    for (int i = 0; i < nodes; ++i) {
        clientPorts_.push_back(freeTcpPort());
        routePorts.push_back(freeTcpPort());
    }
    for (int i = 0; i < nodes; ++i) {
        const std::string name = "n" + std::to_string(i + 1);
        std::string conf = "server_name: " + name + "\n";
        conf += "listen: 127.0.0.1:" + std::to_string(clientPorts_[i]) + "\n";
        conf += "jetstream { store_dir: \"" + dir + "/" + name +
                "\", max_memory_store: 268435456, max_file_store: 1073741824 }\n";
        if (nodes > 1) {
            conf += "cluster { name: parlo, listen: 127.0.0.1:" + std::to_string(routePorts[i]) +
                    ", routes: [";
            const char *sep = "";
            // With three nodes, node 0 routes to the route ports of nodes 1 and 2 and never to its
            // own.
            for (int j = 0; j < nodes; ++j) {
                if (j == i)
                    continue;
                conf +=
                    sep + std::string("nats-route://127.0.0.1:") + std::to_string(routePorts[j]);
                sep = ", ";
            }
            conf += "] }\n";
        }
        conf += extraConfig;
        writeFile(dir + "/" + name + ".conf", conf);
        ChildOptions options;
        options.stderrPath = dir + "/" + name + ".log";
        options.stopSignal = SIGTERM;
        nodes_.push_back(std::make_unique<ChildProcess>(
            NATS_SERVER, std::vector<std::string>{"nats-server", "-c", dir + "/" + name + ".conf"},
            options));
    }
    ready_ = true;
    for (int i = 0; i < nodes; ++i)
        ready_ = waitForText(dir + "/n" + std::to_string(i + 1) + ".log", "Server is ready", 30000,
                             nodes_[i].get()) &&
                 ready_;
    EXPECT_TRUE(ready_) << "nats-server did not start: " << log(0);
}

NatsCluster::~NatsCluster() = default;

std::string NatsCluster::url(int i) const
{
    return scheme_ + "://127.0.0.1:" + std::to_string(clientPorts_[i]);
}

std::string NatsCluster::urls(int first) const
{
    std::string out;
    const int n = static_cast<int>(clientPorts_.size());
    // For three nodes and first 1 the order is nodes 1, 2, 0; with no nodes the result is empty.
    for (int k = 0; k < n; ++k)
        out += (k == 0 ? "" : ",") + url((first + k) % n);
    return out;
}

void NatsCluster::kill(int i)
{
    // terminate with SIGKILL also waits for the process, up to its default 10 s.
    nodes_[i]->terminate(SIGKILL);
}

std::string NatsCluster::log(int i) const
{
    return readFile(dir_ + "/n" + std::to_string(i + 1) + ".log");
}

std::string NatsCluster::request(int i, const std::string &subject, const std::string &payload,
                                 int timeoutMs) const
{
    const int fd = connectLoopback(clientPorts_[i], timeoutMs);
    if (fd < 0)
        return "";
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string inbox = "_INBOX.parlotest";
    // The inbox is subscribed with id 1 before the publish that names it as reply subject, all in
    // one send.
    const std::string out = "CONNECT {\"verbose\":false,\"pedantic\":false}\r\nSUB " + inbox +
                            " 1\r\nPUB " + subject + " " + inbox + " " +
                            std::to_string(payload.size()) + "\r\n" + payload + "\r\n";
    std::string reply;
    if (::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size())) {
        std::string buffer, line;
        while (readLine(fd, buffer, line, end)) {
            // PING is answered so the server keeps the connection while the reply is awaited.
            // Lines other than MSG, such as the INFO greeting, are skipped.
            if (line == "PING") {
                (void)!::send(fd, "PONG\r\n", 6, MSG_NOSIGNAL);
                continue;
            }
            if (line.compare(0, 5, "-ERR ") == 0)
                break;
            if (line.compare(0, 4, "MSG ") != 0)
                continue;
            // MSG <subject> <sid> <size>: the payload and its CR LF follow.
            const std::size_t size = std::strtoul(line.c_str() + line.rfind(' ') + 1, nullptr, 10);
            // A reply over 1 MiB ends the exchange with no result.
            if (size > (1u << 20))
                break;
            // Reads until the payload and its CR LF are buffered. After a timeout or EOF, the
            // payload is still returned if at least size bytes arrived.
            while (buffer.size() < size + 2 && fill(fd, buffer, end)) {
            }
            if (buffer.size() >= size)
                reply = buffer.substr(0, size);
            break;
        }
    }
    ::close(fd);
    return reply;
}

std::string NatsCluster::streamLeader(int i, const std::string &stream) const
{
    const std::string info = request(i, "$JS.API.STREAM.INFO." + stream);
    // leader is searched only after the cluster key, so
    // ..."cluster":{"name":"parlo","leader":"n2"... yields n2. No reply, or no leader key, gives
    // "".
    const auto cluster = info.find("\"cluster\":");
    if (cluster == std::string::npos)
        return "";
    const std::string key = "\"leader\":\"";
    const auto at = info.find(key, cluster);
    if (at == std::string::npos)
        return "";
    const auto start = at + key.size();
    return info.substr(start, info.find('"', start) - start);
}

bool NatsCluster::leadStream(int i, const std::string &stream, int timeoutMs) const
{
    const std::string wanted = "n" + std::to_string(i + 1);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Asks node i again every 250 ms. While the stream has no leader, nothing is stepped down.
    while (std::chrono::steady_clock::now() < end) {
        const std::string leader = streamLeader(i, stream);
        if (leader == wanted)
            return true;
        // The new leader is one of the others, chosen by their election; again until it is i.
        if (!leader.empty())
            request(i, "$JS.API.STREAM.LEADER.STEPDOWN." + stream);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

ParloGateway::ParloGateway(const std::string &logPath, const std::string &natsUrls,
                           const std::vector<std::string> &options, double leaseSeconds)
    : ParloGateway(logPath, natsUrls, options, leaseSeconds, freeTcpPort())
{
}

// The lease is passed in GIS_PARLO_LEASE through std::to_string, so 2.0 arrives as 2.000000.
ParloGateway::ParloGateway(const std::string &logPath, const std::string &natsUrls,
                           const std::vector<std::string> &options, double leaseSeconds, int port)
    : BuiltProgram("parlo", gatewayArgs(natsUrls, options, port), logPath,
                   {{"GIS_PARLO_LEASE", std::to_string(leaseSeconds)}}),
      logPath_(logPath), port_(port)
{
    // The wait's result is ignored and listening() lets a test check it. Passing this ends the
    // wait once the gateway has exited.
    waitForText(logPath, "listening on", 120000, this);
}

bool ParloGateway::listening() const
{
    return readFile(logPath_).find("listening on") != std::string::npos;
}

} // namespace testsupport
