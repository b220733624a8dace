// Helpers for tests: connected socket pairs, loopback TCP, raw byte I/O, temporary directories.
#pragma once

#include <ace/LSOCK_Stream.h>
#include <ace/SOCK_Stream.h>

#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<unsigned char>;

// A connected pair of local stream sockets, closed on destruction.
struct LocalPair {
    LocalPair();
    ~LocalPair();
    LocalPair(const LocalPair &) = delete;
    LocalPair &operator=(const LocalPair &) = delete;
    ACE_LSOCK_Stream a;
    ACE_LSOCK_Stream b;
};

// A connected loopback TCP pair, closed on destruction.
struct TcpPair {
    TcpPair();
    ~TcpPair();
    TcpPair(const TcpPair &) = delete;
    TcpPair &operator=(const TcpPair &) = delete;
    ACE_SOCK_Stream a;
    ACE_SOCK_Stream b;
};

// Sends all bytes; fails the current test on error.
void sendAll(int fd, const Bytes &bytes);
// Receives exactly n bytes within timeoutMs (fewer when the peer closes or time runs out).
Bytes recvExactly(int fd, std::size_t n, int timeoutMs = 5000);
// Bytes available right now without blocking.
std::size_t pendingBytes(int fd);
// True when the peer has closed (EOF seen) within timeoutMs.
bool waitForEof(int fd, int timeoutMs);

// One framed message as read off a socket.
struct Frame {
    int channel = 0;
    unsigned char msgID = 0;
    unsigned char vID = 0;
    Bytes payload;
    bool ok = false; // false when no complete frame arrived
};

// Reads one frame within timeoutMs (payloads over 1 MiB are taken as a broken stream).
Frame readFrame(int fd, int timeoutMs = 10000);

// A framed message: header (channel type, length = payload + 2, msgID, vID) and payload.
Bytes frame(unsigned char msgID, unsigned char vID, const Bytes &payload, int channelType = 31);

// A fresh temporary directory, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &content);

// A free TCP port on 127.0.0.1 at the time of the call.
int freeTcpPort();
// A TCP connection to 127.0.0.1:port, retried while the server may still be starting;
// -1 when none was made within timeoutMs.
int connectLoopback(int port, int timeoutMs = 10000);

// Called in a forked child before exec: the child is killed when the test process ends,
// however it ends, so that no program outlives a crashed test holding the runner's output.
void dieWithTheTest();

} // namespace testsupport
