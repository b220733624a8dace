// A stand-in for the viewer program: bridges its control link to a test's local socket, so the
// test can act as the viewer. It first reports its command line and how many descriptors it
// inherited beyond the standard streams and its link.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

int countExtraDescriptors(int link)
{
    int extra = 0;
    DIR *dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return -1;
    const int own = ::dirfd(dir);
    while (dirent *e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const int fd = std::atoi(e->d_name);
        if (fd > 2 && fd != link && fd != own)
            ++extra;
    }
    ::closedir(dir);
    return extra;
}

bool sendAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL);
        if (s <= 0) {
            if (s < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += s;
        n -= static_cast<std::size_t>(s);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 3;
    const int link = std::atoi(argv[1]);
    const int extra = countExtraDescriptors(link);
    const char *path = std::getenv("FAKE_VIEWER_SOCKET");
    if (path == nullptr)
        return 4;
    const int test = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
    if (::connect(test, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return 5;
    char hello[256];
    const int n = std::snprintf(hello, sizeof hello, "%s %s %s %s %d %d\n", argv[0], argv[1],
                                argv[2], argv[3], argc, extra);
    if (!sendAll(test, hello, static_cast<std::size_t>(n)))
        return 6;

    // A deaf viewer no longer reads its link: every write to it fails at the control centre.
    const bool deaf = std::getenv("FAKE_VIEWER_DEAF") != nullptr;
    if (deaf)
        ::shutdown(link, SHUT_RD);

    // A stalled viewer keeps its link open but never reads it: what the control centre sends
    // piles up. Only the end of the link ends it.
    const char *stalledID = std::getenv("FAKE_VIEWER_STALLED_ID");
    const bool stalled = stalledID != nullptr && std::atoi(stalledID) == std::atoi(argv[2]);

    char buf[65536];
    pollfd fds[2] = {{link, deaf || stalled ? short(0) : short(POLLIN), 0}, {test, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return 7;
        }
        if (stalled && (fds[0].revents & (POLLHUP | POLLERR)) != 0)
            return 0;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0)
                continue;
            const ssize_t got = ::recv(fds[i].fd, buf, sizeof buf, 0);
            // Either side ending ends the viewer, which closes the other side too.
            if (got <= 0)
                return 0;
            if (!sendAll(fds[1 - i].fd, buf, static_cast<std::size_t>(got)))
                return 0;
        }
    }
}
