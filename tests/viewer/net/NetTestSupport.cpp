// Test helpers for network retrieval: data server, scripted servers, Xt loop, temporary cache.
#include "NetTestSupport.h"

#include "viewer/net/Cache.h"
#include "viewer/net/WebNode.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

// After gtest: Xlib's None and Bool macros would break its headers.
#include <X11/Intrinsic.h>

#include <fcntl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nettest {

// Binds a loopback listening socket with port 0 and reads the chosen port back through
// getsockname, then creates the stop pipe. The worker thread starts last, so serve() finds
// listenFd, port_ and stopPipe already set. Setup errors become gtest failures; nothing is thrown.
ScriptedServer::ScriptedServer(std::vector<Reply> r) : replies(std::move(r))
{
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(listenFd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::listen(listenFd, 16) != 0)
        ADD_FAILURE() << "scripted server: " << std::strerror(errno);
    socklen_t len = sizeof a;
    ::getsockname(listenFd, reinterpret_cast<sockaddr *>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (::pipe2(stopPipe, O_CLOEXEC) != 0)
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
    worker = std::thread([this] { serve(); });
}

// One byte on the stop pipe wakes serve()'s poll and ends its loop. The join comes before the
// closes, so the worker never polls a descriptor that is already closed.
ScriptedServer::~ScriptedServer()
{
    const char c = 'x';
    (void)!::write(stopPipe[1], &c, 1);
    worker.join();
    ::close(listenFd);
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
}

std::string ScriptedServer::url(const std::string &path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> ScriptedServer::requests() const
{
    std::lock_guard<std::mutex> g(lock);
    return received;
}

// Handles one connection at a time on the worker thread. It reads the request, records it, sends
// the scripted reply and then either closes the connection or keeps it open.
void ScriptedServer::serve()
{
    std::vector<int> hanging;
    for (;;) {
        pollfd p[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        // An interrupted poll is retried. Any other poll error falls through to the revents checks
        // below.
        if (::poll(p, 2, -1) < 0 && errno == EINTR)
            continue;
        // Any event on the stop pipe ends serving, even if a connection is waiting.
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // fetch_add returns the previous count, so the first connection gets n = 0 and replies[0].
        // connections() counts every accepted connection, including ones whose request never
        // finishes.
        const int n = accepted.fetch_add(1);
        // The request ends with an empty line; give up on it after a while.
        std::string request;
        char buf[1024];
        // Reading stops at a blank line (bare LF or CRLF), after 8192 bytes, after 3 s of silence,
        // or when the peer closes. Whatever arrived is recorded either way.
        while (request.find("\n\n") == std::string::npos &&
               request.find("\r\n\r\n") == std::string::npos && request.size() < 8192) {
            pollfd q{fd, POLLIN, 0};
            if (::poll(&q, 1, 3000) <= 0)
                break;
            const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
            if (got <= 0)
                break;
            request.append(buf, static_cast<std::size_t>(got));
        }
        {
            std::lock_guard<std::mutex> g(lock);
            received.push_back(request);
        }
        // With two replies, connections 0, 1 and 2 get replies[0], replies[1] and replies[1]. With
        // no replies, an empty Reply closes the connection without sending anything.
        const Reply &r =
            replies.empty()
                ? Reply{}
                : replies[std::min<std::size_t>(static_cast<std::size_t>(n), replies.size() - 1)];
        std::string bytes = r.bytes;
        // Every "{PORT}" is replaced. The search restarts at the front each time, which ends
        // because the port digits never contain the marker.
        for (std::size_t at; (at = bytes.find("{PORT}")) != std::string::npos;)
            bytes.replace(at, 6, std::to_string(port_));
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            // MSG_NOSIGNAL turns a client that has already closed into a send error instead of
            // SIGPIPE, which would kill the test process.
            const ssize_t w = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (w <= 0)
                break;
            sent += static_cast<std::size_t>(w);
        }
        // Hanging descriptors stay open until the server stops, so the client sees a connected but
        // silent peer.
        if (r.hang)
            hanging.push_back(fd);
        else
            ::close(fd);
    }
    for (const int fd : hanging)
        ::close(fd);
}

namespace {

// Xt timeout callback: it marks the guard as expired by setting the bool passed as client data.
void guardExpired(XtPointer flag, XtIntervalId *)
{
    *static_cast<bool *>(flag) = true;
}

} // namespace

// No display is opened; the context only dispatches timers and input sources. It is registered
// with WebNode so that asynchronous fetches add their sources to it.
XtLoop::XtLoop()
{
    XtToolkitInitialize();
    app = XtCreateApplicationContext();
    WebNode::setAppContext(app);
}

XtLoop::~XtLoop()
{
    // Unregistered before destruction, so WebNode is never left holding a destroyed context.
    WebNode::setAppContext(nullptr);
    XtDestroyApplicationContext(app);
}

bool XtLoop::runUntil(const std::function<bool()> &done)
{
    bool expired = false;
    // The guard fires after 20000 ms. XtAppProcessEvent blocks until a timer or input source is
    // ready, so done() is checked again after each event.
    const XtIntervalId guard = XtAppAddTimeOut(app, 20000, guardExpired, &expired);
    while (!done() && !expired)
        XtAppProcessEvent(app, XtIMTimer | XtIMAlternateInput);
    // A guard that has not fired is removed, because `expired` lives on this stack frame and a
    // later firing would write into a dead frame.
    if (!expired)
        XtRemoveTimeOut(guard);
    return !expired;
}

ScopedCache::ScopedCache()
{
    // dir_ is declared before cache_, so the temporary directory already exists when the Cache is
    // built in it.
    cache_ = std::make_unique<Cache>(dir_.path().c_str());
    WebNode::setCache(cache_.get());
}

ScopedCache::~ScopedCache()
{
    // Uninstalled before the reset, so WebNode never holds a pointer to a freed Cache.
    WebNode::setCache(nullptr);
    cache_.reset();
}

// Builds a binary P6 header with an optional comment line and maxval 255, then appends the rgb
// bytes unchecked. For example, makePPM(2, 2, twelve bytes) gives "P6\n2 2\n255\n" followed by
// those 12 bytes.
std::string makePPM(int w, int h, const std::vector<unsigned char> &rgb, const std::string &comment)
{
    std::string s = "P6\n";
    if (!comment.empty())
        s += "# " + comment + "\n";
    s += std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    s.append(reinterpret_cast<const char *>(rgb.data()), rgb.size());
    return s;
}

std::string asString(const unsigned char *data, int length)
{
    // A null pointer or a non-positive length gives an empty string, so an empty body compares
    // equal to "".
    return data && length > 0
               ? std::string(reinterpret_cast<const char *>(data), static_cast<std::size_t>(length))
               : std::string();
}

} // namespace nettest
