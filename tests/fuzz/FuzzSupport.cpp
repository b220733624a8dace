// Helpers shared by the fuzzing harnesses.
#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

// Leaves ok_ false when the input exceeds MAX_STREAM_INPUT, when socketpair fails (fds_ then stay
// -1) or when a send fails, so harnesses skip such inputs instead of running on a partial stream.
FedSocket::FedSocket(const std::uint8_t *data, std::size_t size)
{
    if (size > MAX_STREAM_INPUT || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
        return;
    // Room for the whole input: the writer must never wait for a reader that has not started.
    const int room = static_cast<int>(2 * MAX_STREAM_INPUT + 4096);
    ::setsockopt(fds_[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(fds_[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_DONTWAIT makes a full send buffer fail at once instead of blocking this thread,
        // which is also the only reader; MSG_NOSIGNAL turns a closed peer into an error rather
        // than SIGPIPE.
        const ssize_t n = ::send(fds_[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fds_[1], SHUT_WR);
    // Set only after every byte is queued and the writing end is shut, so the reader meets
    // end-of-stream right after the data.
    ok_ = true;
}

// The -1 check skips ends that socketpair never opened.
FedSocket::~FedSocket()
{
    for (int fd : fds_)
        if (fd >= 0)
            ::close(fd);
}

namespace {

// mkdtemp rewrites the XXXXXX in place, so the pattern has to be a writable array; the result
// points into it and is copied into the returned string.
std::string makeScratch()
{
    char pattern[] = "/tmp/gis-fuzz-XXXXXX";
    const char *dir = ::mkdtemp(pattern);
    if (dir == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return dir;
}

// Registered with atexit; rmdir fails and leaves the directory if a subdirectory remains, since
// emptyDir only unlinks.
void removeScratch()
{
    emptyDir(scratchDir());
    ::rmdir(scratchDir().c_str());
}

} // namespace

const std::string &scratchDir()
{
    // Never destroyed: the clean-up at exit still needs the name.
    static const std::string *dir = [] {
        const std::string *d = new std::string(makeScratch());
        std::atexit(removeScratch);
        return d;
    }();
    return *dir;
}

// Retries on EINTR and on short writes; a zero or failed write stops the loop, and the result is
// false unless both close succeeds and all size bytes went out.
bool writeFile(const std::string &path, const std::uint8_t *data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    return ::close(fd) == 0 && done == size;
}

void emptyDir(const std::string &dir)
{
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return;
    // Failed unlinks, such as on subdirectories, are ignored.
    while (const dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            ::unlink((dir + "/" + e->d_name).c_str());
    }
    ::closedir(d);
}

} // namespace fuzz
