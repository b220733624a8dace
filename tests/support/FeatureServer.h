// Test helper: lighttpd on a free loopback port running the real featurequery CGI program under
// /cgi-bin/Webdriver.exe, with the shipped feature database or one loaded from a table given by
// the test.
#pragma once

#include "ChildProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

class FeatureServer {
public:
    // The query path of the service, as the viewer's default base URL names it.
    static constexpr const char *QUERY_PATH = "/cgi-bin/Webdriver.exe?MIval=gen_query";

    // table: a feature table's text ("kind TAB id TAB lon TAB lat TAB name" lines), loaded
    // into a database by the real mkfeatures; empty for the database shipped with the program.
    // The program is copied next to its database, where it looks for it.
    explicit FeatureServer(const std::string &table = "")
    {
        const std::string bin = std::string(GIS_BIN_DIR) + "/";
        ::mkdir(root.file("cgi-bin").c_str(), 0755);
        const std::string program = root.file("cgi-bin/Webdriver.exe");
        writeFile(program, readFile(bin + "featurequery"));
        ::chmod(program.c_str(), 0755);
        const std::string db = root.file("cgi-bin/featurequery.db");
        if (table.empty()) {
            writeFile(db, readFile(bin + "featurequery.db"));
        } else {
            writeFile(run.file("features.tsv"), table);
            ChildOptions options;
            options.env["ASAN_OPTIONS"] = "detect_leaks=0";
            ChildProcess load(bin + "mkfeatures",
                              {"mkfeatures", "-q", run.file("features.tsv"), db}, options);
            if (load.waitExit(120000) != 0)
                ADD_FAILURE() << "mkfeatures could not load the table";
        }
        start();
    }
    ~FeatureServer() { stop(); }
    // Stops the server; the access log is then complete.
    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = 0;
    }
    FeatureServer(const FeatureServer &) = delete;
    FeatureServer &operator=(const FeatureServer &) = delete;

    bool running() const { return pid > 0; }
    int port() const { return port_; }
    // The base URL of the query service on this server.
    std::string baseURL() const { return "http://127.0.0.1:" + std::to_string(port_) + QUERY_PATH; }
    // Lines "METHOD PATH STATUS" of the requests served; complete once the server is stopped
    // (lighttpd writes them out now and then, and when it stops).
    std::string accessLog() const { return readFile(run.file("access.log")); }
    // The whole response (status line, header, body) to "GET path HTTP/1.0".
    std::string get(const std::string &path) const
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (!connectTo(fd)) {
            ::close(fd);
            return "";
        }
        const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
        sendAll(fd, Bytes(request.begin(), request.end()));
        std::string out;
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
        return out;
    }

private:
    bool connectTo(int fd) const
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port_));
        return ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }

    void start()
    {
        const std::string script = std::string(GIS_TEST_DATA_DIR) + "/../../scripts/data-server.sh";
        // The free port may be taken between the check and the bind: try a few.
        for (int attempt = 0; attempt < 5 && pid <= 0; ++attempt) {
            port_ = freeTcpPort();
            const std::string portText = std::to_string(port_);
            const pid_t child = ::fork();
            if (child == 0) {
                // The server goes with the test process, however that ends.
                ::prctl(PR_SET_PDEATHSIG, SIGTERM);
                const int devnull = ::open("/dev/null", O_RDWR);
                ::dup2(devnull, 0);
                ::execl("/bin/bash", "bash", script.c_str(), "run", root.path().c_str(),
                        portText.c_str(), run.path().c_str(), static_cast<char *>(nullptr));
                ::_exit(127);
            }
            if (child < 0)
                break;
            for (int i = 0; i < 400; ++i) {
                int status = 0;
                if (::waitpid(child, &status, WNOHANG) == child)
                    break;
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const bool up = connectTo(fd);
                ::close(fd);
                if (up) {
                    pid = child;
                    break;
                }
                ::usleep(25000);
            }
            if (pid <= 0 && ::kill(child, SIGTERM) == 0)
                ::waitpid(child, nullptr, 0);
        }
        if (pid <= 0)
            ADD_FAILURE() << "lighttpd did not start; see " << run.path();
    }

    TempDir root;
    TempDir run;
    int port_ = 0;
    pid_t pid = 0;
};

} // namespace testsupport
