// parlo as one gateway of a collaboration spread over several hosts: participants connect to their
// site's gateway as to the single server, and the gateways of one NATS cluster relay the
// applications' messages to each other and agree on one master per application.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace parlo {

struct GatewaySettings {
    std::string address = "127.0.0.1"; // listening address for the participants
    int port = 0;
    // A participant with more than this many bytes waiting to be sent to it is dropped.
    std::size_t maxQueue = 8u * 1024u * 1024u;
    std::vector<std::string> natsUrls;
    // Connection credentials and TLS files (see README "Across hosts"); empty: none.
    std::string credsFile;
    std::string site; // this gateway's name in logs and in the master record
    // How long a master's claim outlives its gateway: the lease of the master record, renewed by
    // the holder three times per lease.
    double leaseSeconds = 5.0;
    // Keep every application's messages in a JetStream stream (parlo_rec_APP) for replay.
    bool record = false;
};

class Gateway {
public:
    explicit Gateway(const GatewaySettings &settings);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Connects to NATS, prepares the master records and listens. 0 on success; -1 with a log
    // line otherwise (a refusal by NATS says so).
    int open();
    // Serves until stop() is called or an unrecoverable error; 0 when stopped, 1 on error.
    int run();
    // Wakes run() and makes it return. Safe to call from a signal handler.
    void stop();

    int boundPort() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace parlo
