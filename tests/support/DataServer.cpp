/*
 * Starts the project's data server script under bash on a free loopback port and counts it as up
 * once a TCP connection succeeds. server_ is set only then, so running() reports a failed start.
 * The access log in runDir_ is what accessLog and waitForRequests poll, and stop, which the
 * destructor also runs, ends the child.
 */
#include "DataServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

DataServer::DataServer(const std::string &root, const std::string &runDir)
{
    // Without a runDir the server owns a TempDir, kept in ownRunDir_ for as long as the server
    // lives.
    if (runDir.empty()) {
        ownRunDir_ = std::make_unique<TempDir>();
        runDir_ = ownRunDir_->path();
    } else {
        runDir_ = runDir;
        ::mkdir(runDir_.c_str(), 0755);
    }
    const std::string script = std::string(GIS_SOURCE_DIR) + "/scripts/data-server.sh";
    ChildOptions options;
    options.stdinFromNull = true;
    // The free port may be taken between the check and the bind: try a few.
    for (int attempt = 0; attempt < 5 && server_ == nullptr; ++attempt) {
        port_ = freeTcpPort();
        auto child = std::make_unique<ChildProcess>(
            "/bin/bash",
            std::vector<std::string>{"bash", script, "run", root, std::to_string(port_), runDir_},
            options);
        // Ready once it accepts a connection; a server that ended lost the port.
        for (int i = 0; i < 200 && child->waitExit(0) == -1; ++i) {
            const int fd = connectLoopback(port_, 0);
            if (fd >= 0) {
                ::close(fd);
                server_ = std::move(child);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    if (server_ == nullptr)
        ADD_FAILURE() << "lighttpd did not start; see " << runDir_;
}

DataServer::~DataServer()
{
    stop();
}

std::string DataServer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string DataServer::accessLog() const
{
    return readFile(runDir_ + "/access.log");
}

bool DataServer::waitForRequests(const std::vector<std::string> &wanted) const
{
    // 150 rounds of 200 ms give about 30 s; an empty wanted list succeeds at once.
    for (int i = 0; i < 150; ++i) {
        const std::string log = accessLog();
        bool all = true;
        for (const std::string &w : wanted)
            all = all && log.find(w) != std::string::npos;
        if (all)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

void DataServer::stop()
{
    if (server_ != nullptr)
        server_->terminate();
    server_.reset();
}

} // namespace testsupport
