// The build's collaboration server, started for a test on a free loopback port.
#pragma once

#include "ChildProcess.h"

#include <string>
#include <vector>

namespace testsupport {

class ParloServer : public BuiltProgram {
public:
    // Starts parlo with the options before the port, its log in logPath; returns once it
    // listens (or has ended, or 10 s have passed).
    explicit ParloServer(const std::string &logPath, const std::vector<std::string> &options = {});
    int port() const { return port_; }

private:
    ParloServer(const std::string &logPath, const std::vector<std::string> &options, int port);
    int port_;
};

} // namespace testsupport
