// Real nats-server processes for tests: a cluster of nodes with JetStream on loopback ports, and
// parlo gateways connected to them.
#pragma once

#include "ChildProcess.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class NatsCluster {
public:
    // Starts `nodes` nodes (clustered when more than one) with their stores and logs under dir;
    // `extraConfig` is added to every node's configuration (authorization, tls). `scheme` is the
    // scheme of the client URLs (nats or tls). Returns once every node is ready.
    NatsCluster(const std::string &dir, int nodes, const std::string &extraConfig = "",
                const std::string &scheme = "nats");
    ~NatsCluster();
    NatsCluster(const NatsCluster &) = delete;
    NatsCluster &operator=(const NatsCluster &) = delete;

    // Client URL of node i (from 0).
    std::string url(int i) const;
    // All client URLs, comma-separated, node i first.
    std::string urls(int first = 0) const;
    // Kills node i outright, as a lost host.
    void kill(int i);
    bool ready() const { return ready_; }
    std::string log(int i) const;

    // Publishes `payload` on `subject` through node i and returns the first reply ("" when none
    // came within timeoutMs). Speaks the client protocol itself (plain connections only), so
    // that the test process holds no client library state.
    std::string request(int i, const std::string &subject, const std::string &payload = "",
                        int timeoutMs = 5000) const;
    // The name of the node ("n1" for node 0) that leads JetStream stream `stream`, as node i
    // knows it; "" while it has none.
    std::string streamLeader(int i, const std::string &stream) const;
    // Has the leaders of `stream` step down until node i leads it; false when that did not
    // happen within timeoutMs.
    bool leadStream(int i, const std::string &stream, int timeoutMs = 60000) const;

private:
    std::string dir_;
    std::string scheme_;
    std::vector<int> clientPorts_;
    std::vector<std::unique_ptr<ChildProcess>> nodes_;
    bool ready_ = false;
};

// A parlo gateway on a free port: parlo --nats URLS [options] PORT, with the lease in seconds.
// Returns once it listens, has ended, or 120 s have passed (a fresh cluster elects its JetStream
// leaders first).
class ParloGateway : public BuiltProgram {
public:
    ParloGateway(const std::string &logPath, const std::string &natsUrls,
                 const std::vector<std::string> &options = {}, double leaseSeconds = 2.0);
    int port() const { return port_; }
    bool listening() const;

private:
    ParloGateway(const std::string &logPath, const std::string &natsUrls,
                 const std::vector<std::string> &options, double leaseSeconds, int port);
    std::string logPath_;
    int port_;
};

} // namespace testsupport
