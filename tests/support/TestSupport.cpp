// Helpers for tests: connected socket pairs, loopback TCP, raw byte I/O, temporary directories.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

// SOCK_CLOEXEC keeps both ends out of any program a test starts with exec. The ACE streams take
// over the two descriptors and close them in the destructor.
LocalPair::LocalPair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    a.set_handle(fds[0]);
    b.set_handle(fds[1]);
}

LocalPair::~LocalPair()
{
    a.close();
    b.close();
}

TcpPair::TcpPair()
{
    ACE_SOCK_Acceptor acceptor;
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    if (acceptor.open(any, 1) != 0) {
        ADD_FAILURE() << "acceptor open failed";
        return;
    }
    ACE_INET_Addr bound;
    acceptor.get_local_addr(bound);
    ACE_SOCK_Connector connector;
    if (connector.connect(a, bound) != 0)
        ADD_FAILURE() << "connect failed";
    if (acceptor.accept(b) != 0)
        ADD_FAILURE() << "accept failed";
    // Closing the listener leaves the accepted connection in b open.
    acceptor.close();
}

TcpPair::~TcpPair()
{
    a.close();
    b.close();
}

// send can write only part of the buffer, so the loop resumes from done. MSG_NOSIGNAL turns a
// closed peer into an error return instead of SIGPIPE. EINTR is retried, and a zero return counts
// as a failure so the loop cannot spin.
void sendAll(int fd, const Bytes &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            ADD_FAILURE() << "send: " << std::strerror(errno);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// The timeout applies to each wait for readability, not to the whole call. For n = 10000, up to
// three reads of at most 4096 bytes each wait up to timeoutMs. A timeout, poll error, EOF or recv
// error returns the bytes read so far, so callers compare the size.
Bytes recvExactly(int fd, std::size_t n, int timeoutMs)
{
    Bytes out;
    out.reserve(n);
    unsigned char buf[4096];
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        // Capping at the remainder means no byte past n is taken, which leaves the next frame in
        // the socket.
        const std::size_t want = std::min(sizeof buf, n - out.size());
        const ssize_t got = ::recv(fd, buf, want, 0);
        if (got <= 0)
            break;
        out.insert(out.end(), buf, buf + got);
    }
    return out;
}

// A failing ioctl reports 0, the same as an empty socket.
std::size_t pendingBytes(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0)
        return 0;
    return static_cast<std::size_t>(n);
}

// Data that arrives before the close is read and discarded. A reset by the peer counts as closed.
// Any single wait longer than timeoutMs gives false.
bool waitForEof(int fd, int timeoutMs)
{
    unsigned char buf[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return errno == ECONNRESET;
    }
}

// The header is 10 bytes, big-endian. Example: a 3-byte payload on channel 31 gives 00 00 00 1F,
// 00 00 00 05, msgID, vID, then the payload.
Bytes frame(unsigned char msgID, unsigned char vID, const Bytes &payload, int channelType)
{
    Bytes out(10);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        out[at] = static_cast<unsigned char>(v >> 24);
        out[at + 1] = static_cast<unsigned char>(v >> 16);
        out[at + 2] = static_cast<unsigned char>(v >> 8);
        out[at + 3] = static_cast<unsigned char>(v);
    };
    put32(0, static_cast<std::uint32_t>(channelType));
    put32(4, static_cast<std::uint32_t>(payload.size() + 2));
    out[8] = msgID;
    out[9] = vID;
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Frame readFrame(int fd, int timeoutMs)
{
    Frame f;
    const Bytes h = recvExactly(fd, 10, timeoutMs);
    if (h.size() != 10)
        return f;
    const auto get32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(
            (std::uint32_t(h[at]) << 24) | (std::uint32_t(h[at + 1]) << 16) |
            (std::uint32_t(h[at + 2]) << 8) | std::uint32_t(h[at + 3]));
    };
    f.channel = get32(0);
    // The length field counts the two ID bytes, so a field of 5 means a 3-byte payload. A field
    // below 2 or a payload over 1048576 bytes returns with ok false before the payload is read.
    const std::int32_t len = get32(4) - 2;
    f.msgID = h[8];
    f.vID = h[9];
    if (len < 0 || len > 1 << 20)
        return f;
    f.payload = recvExactly(fd, static_cast<std::size_t>(len), timeoutMs);
    f.ok = f.payload.size() == static_cast<std::size_t>(len);
    return f;
}

// mkdtemp rewrites the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
// template. TMPDIR is honoured when set.
TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base != nullptr ? base : "/tmp") + "/gistest.XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = buf.data();
}

TempDir::~TempDir()
{
    if (!path_.empty())
        (void)std::system(("rm -rf '" + path_ + "'").c_str());
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Port 0 lets the kernel choose, and getsockname reads the choice back. The result is 0 when bind
// or getsockname fails.
int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Each attempt uses a new socket and retries every 10 ms until the deadline. The do-while makes at
// least one attempt even when timeoutMs is 0.
int connectLoopback(int port, int timeoutMs)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    do {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return -1;
}

// The setting applies to the calling process and fork clears it, so it must be made in the child.
// It persists across exec, and the kernel sends SIGKILL when the parent exits.
void dieWithTheTest()
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

} // namespace testsupport
