#include "NatsCluster.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

namespace testsupport {

namespace {

constexpr const char *NATS_SERVER = "/usr/sbin/nats-server";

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

std::vector<std::string> gatewayArgs(const std::string &urls, std::vector<std::string> options,
                                     int port)
{
    std::vector<std::string> args{"--nats", urls};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(std::to_string(port));
    return args;
}

} // namespace

NatsCluster::NatsCluster(const std::string &dir, int nodes, const std::string &extraConfig,
                         const std::string &scheme)
    : dir_(dir), scheme_(scheme)
{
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
    for (int k = 0; k < n; ++k)
        out += (k == 0 ? "" : ",") + url((first + k) % n);
    return out;
}

void NatsCluster::kill(int i)
{
    nodes_[i]->terminate(SIGKILL);
}

std::string NatsCluster::log(int i) const
{
    return readFile(dir_ + "/n" + std::to_string(i + 1) + ".log");
}

ParloGateway::ParloGateway(const std::string &logPath, const std::string &natsUrls,
                           const std::vector<std::string> &options, double leaseSeconds)
    : ParloGateway(logPath, natsUrls, options, leaseSeconds, freeTcpPort())
{
}

ParloGateway::ParloGateway(const std::string &logPath, const std::string &natsUrls,
                           const std::vector<std::string> &options, double leaseSeconds, int port)
    : BuiltProgram("parlo", gatewayArgs(natsUrls, options, port), logPath,
                   {{"GIS_PARLO_LEASE", std::to_string(leaseSeconds)}}),
      logPath_(logPath), port_(port)
{
    waitForText(logPath, "listening on", 120000, this);
}

bool ParloGateway::listening() const
{
    return readFile(logPath_).find("listening on") != std::string::npos;
}

} // namespace testsupport
