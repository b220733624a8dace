// The data server of the project (lighttpd through scripts/data-server.sh) serving a directory
// on a free port of 127.0.0.1 for a test.
#pragma once

#include "ChildProcess.h"
#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class DataServer {
public:
    // Serves root; configuration and logs go to runDir, or to a temporary directory of its own.
    explicit DataServer(const std::string &root, const std::string &runDir = "");
    ~DataServer();
    DataServer(const DataServer &) = delete;
    DataServer &operator=(const DataServer &) = delete;

    bool running() const { return server_ != nullptr; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" + path
    std::string url(const std::string &path = "") const;
    std::string accessLog() const;
    // Waits until every wanted text is in the access log (lighttpd writes it about once a
    // second); false if they have not all come after a generous wait.
    bool waitForRequests(const std::vector<std::string> &wanted) const;
    // Stops the server; its access log is complete afterwards.
    void stop();

private:
    std::unique_ptr<TempDir> ownRunDir_;
    std::string runDir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

} // namespace testsupport
