// Fuzzes the viewer's HTTP/1.0 fetcher with what a server answers: status line, header fields,
// redirects and the body, which is then decoded by the tile decoder its name asks for.
//
// A server thread on the loopback answers every request with the input (after its first byte)
// and closes. The first byte picks the name's extension (none, .dwv, .twv, .ppm) and the
// orientation of textures. The download cache is one that cannot store, so that every fetch
// goes to the server.
#include "FuzzSupport.h"

#include "viewer/net/Cache.h"
#include "viewer/net/WebNode.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::mutex answerLock;
std::string answer; // what the server sends for the current input

// Allocates nothing: libFuzzer counts allocations per input, and the server's would make every
// input look like a leak to be checked.
void serve(int listener)
{
    static char request[8192];
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        // The request ends with an empty line; the fetcher sends it in full before reading.
        std::size_t have = 0;
        while (have < sizeof request - 1) {
            const ssize_t n = ::recv(fd, request + have, sizeof request - 1 - have, 0);
            if (n <= 0)
                break;
            have += static_cast<std::size_t>(n);
            request[have] = '\0';
            if (std::strstr(request, "\n\n") != nullptr)
                break;
        }
        {
            std::lock_guard<std::mutex> lock(answerLock);
            std::size_t sent = 0;
            while (sent < answer.size()) {
                const ssize_t n =
                    ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                sent += static_cast<std::size_t>(n);
            }
        }
        // The fetcher closes first, so that the loopback's closed connections pile up on its
        // side, where the kernel reuses them.
        ::shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 2000) > 0 && ::recv(fd, request, sizeof request, 0) > 0) {
        }
        ::close(fd);
    }
}

int startServer()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
        std::perror("fuzz server");
        std::abort();
    }
    std::thread(serve, listener).detach();
    return ntohs(addr.sin_port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const int port = [] {
        // A cache whose index cannot be made: lookups find nothing, stores are dropped.
        static Cache none((fuzz::scratchDir() + "/missing").c_str());
        WebNode::setCache(&none);
        WebNode::setTimeouts(1000, 1000);
        return startServer();
    }();
    if (size < 1 || size - 1 > fuzz::MAX_STREAM_INPUT)
        return 0;
    {
        std::lock_guard<std::mutex> lock(answerLock);
        answer.assign(reinterpret_cast<const char *>(data + 1), size - 1);
    }
    static const char *const extensions[] = {"", ".dwv", ".twv", ".ppm"};
    const std::string url =
        "http://127.0.0.1:" + std::to_string(port) + "/tile" + extensions[data[0] % 4];
    WebNode node(url.c_str(), nullptr, nullptr, (data[0] >> 2) & 1);
    if (node.errCode == 0 && node.data != nullptr) {
        unsigned sum = 0;
        for (int i = 0; i < node.length; ++i)
            sum += node.data[i];
        fuzz::consume(sum);
    }
    fuzz::consume(node.getErrMsg());
    return 0;
}
