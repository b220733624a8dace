// The listening socket of the collaboration server and of its gateways.
#include "platform/parlo/Listener.h"

#include "platform/parlo/Wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parlo {

// The empty case is checked first because strtol would accept "" as 0 with end already at the
// terminator.
bool parsePort(const std::string &text, int &port)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < 0 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

bool readChunk(int fd, std::string &in)
{
    char buf[wire::READ_CHUNK];
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got > 0)
        in.append(buf, static_cast<std::size_t>(got));
    // recv returning 0 means the peer closed: false; a non-blocking socket with nothing to read,
    // or an interrupted call, returns true with nothing appended.
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

int openListener(const std::string &address, int port, int &boundPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    // The address is checked before a socket exists, so a bad address leaves nothing to close.
    if (::inet_pton(AF_INET, address.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "parlo: not an IPv4 address: %s\n", address.c_str());
        return -1;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        std::perror("parlo: socket");
        return -1;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("parlo: bind");
        ::close(fd);
        return -1;
    }
    // Up to 64 connections may wait to be accepted.
    if (::listen(fd, 64) != 0) {
        std::perror("parlo: listen");
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    return fd;
}

} // namespace parlo
