// Test helpers for network retrieval: the real data server, scripted misbehaving servers, an
// Xt loop for asynchronous fetches, and a per-test download cache.
#pragma once

#include "DataServer.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Cache;
typedef struct _XtAppStruct *XtAppContext;

namespace nettest {

using DataServer = testsupport::DataServer;

// One scripted answer of a ScriptedServer. "{PORT}" in bytes becomes the server's own port.
struct Reply {
    std::string bytes;
    // Keep the connection open, silent, after sending (until the server stops).
    bool hang = false;
};

// A raw-socket HTTP server on 127.0.0.1 that answers the n-th connection with replies[n]
// (the last reply is repeated) and records every request it receives.
class ScriptedServer {
public:
    explicit ScriptedServer(std::vector<Reply> replies);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer &) = delete;
    ScriptedServer &operator=(const ScriptedServer &) = delete;
    int port() const { return port_; }
    std::string url(const std::string &path) const;
    std::vector<std::string> requests() const;
    int connections() const { return accepted.load(); }

private:
    void serve();
    std::vector<Reply> replies;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> accepted{0};
    mutable std::mutex lock;
    std::vector<std::string> received;
    std::thread worker;
};

// An Xt application context that drives asynchronous fetches (no display needed).
class XtLoop {
public:
    XtLoop();
    ~XtLoop();
    XtLoop(const XtLoop &) = delete;
    XtLoop &operator=(const XtLoop &) = delete;
    XtAppContext context() const { return app; }
    // Dispatches timers and input sources until done() holds; false if a generous safety limit
    // ran out first (the test then fails instead of hanging).
    bool runUntil(const std::function<bool()> &done);

private:
    XtAppContext app = nullptr;
};

// A download cache in a fresh temporary directory, installed as the fetcher's cache.
class ScopedCache {
public:
    ScopedCache();
    ~ScopedCache();
    ScopedCache(const ScopedCache &) = delete;
    ScopedCache &operator=(const ScopedCache &) = delete;
    Cache &cache() { return *cache_; }
    const std::string &dir() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
    std::unique_ptr<Cache> cache_;
};

// A raw RGB portable pixmap of w x h pixels.
std::string makePPM(int w, int h, const std::vector<unsigned char> &rgb,
                    const std::string &comment = "");

std::string asString(const unsigned char *data, int length);

} // namespace nettest
