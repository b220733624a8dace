// Redraw benchmark: camera messages per second and CPU share of a master vistrel in the
// radar-operator mode with one simulated aircraft, resting, moving while nothing is followed, and
// moving while the camera follows it. Needs an X display.
#include "protocol/SimPayload.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Message IDs as the first byte after the 8-byte header of each frame; counts_ and send() use them
// as they stand.
constexpr unsigned char MSG_CAMP = 0;
constexpr unsigned char MSG_QSYNC = 6;

double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes v big-endian, most significant byte first; get32 reads the same order back, so 0x0000001F
// becomes the bytes 00 00 00 1F.
void put32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t get32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// One viewer process on a socket pair, with the frames it wrote counted by ID.
class Viewer {
public:
    // Spawns the viewer as a child on a UNIX stream socket pair: the parent keeps fds[0] and the
    // child gets fds[1], whose number it receives as its first argument.
    Viewer(const std::string &program, const std::string &dir)
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
            std::perror("redraw_bench: socketpair");
            std::exit(1);
        }
        pid_ = ::fork();
        // Child branch: it closes the parent's end, points the viewer's directories at the shared
        // scratch directory through the environment, and replaces itself with the program.
        if (pid_ == 0) {
            ::close(fds[0]);
            ::setenv("GIS_MODE", "RADAR_OPERATOR", 1);
            ::setenv("GIS_SHAPE_DIR", GIS_SHAPES_DIR, 1);
            ::setenv("GIS_SB_ROOT", dir.c_str(), 1);
            ::setenv("GIS_CACHE_DIR", dir.c_str(), 1);
            ::setenv("GIS_TEXTURE_DIR", (dir + "/textures/").c_str(), 1);
            const std::string fd = std::to_string(fds[1]);
            ::execl(program.c_str(), "vistrel", fd.c_str(), "1", "m", static_cast<char *>(nullptr));
            // Reached only if execl failed; _exit skips the parent's atexit handlers and stdio
            // buffers that the child inherited.
            std::perror("redraw_bench: exec vistrel");
            ::_exit(127);
        }
        ::close(fds[1]);
        fd_ = fds[0];
    }

    // Closing the socket comes first; the child then gets 100 polls 50 ms apart (5 s) to exit
    // before it is killed and reaped, so no zombie outlives a case.
    ~Viewer()
    {
        ::close(fd_);
        int status = 0;
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                return;
            ::usleep(50000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }

    // Frame layout: a 4-byte word, a 4-byte length, the ID byte, the vid byte, then the payload.
    // The length counts everything after itself, so a 3-byte payload gives 5.
    void send(unsigned char id, unsigned char vid, const Bytes &payload)
    {
        Bytes out(10);
        put32(&out[0], 31);
        put32(&out[4], static_cast<std::uint32_t>(payload.size() + 2));
        out[8] = id;
        out[9] = vid;
        out.insert(out.end(), payload.begin(), payload.end());
        std::size_t at = 0;
        while (at < out.size()) {
            // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE killing the
            // benchmark; the loop resends the rest after partial writes.
            const ssize_t s = ::send(fd_, out.data() + at, out.size() - at, MSG_NOSIGNAL);
            if (s < 0 && errno == EINTR)
                continue;
            if (s <= 0) {
                std::fprintf(stderr, "redraw_bench: the viewer closed its link\n");
                std::exit(1);
            }
            at += static_cast<std::size_t>(s);
        }
    }

    // Reads whatever the viewer wrote within seconds, counting complete frames by ID.
    void pump(double seconds)
    {
        const double until = nowSeconds() + seconds;
        for (;;) {
            const double left = until - nowSeconds();
            if (left <= 0)
                return;
            pollfd p{fd_, POLLIN, 0};
            // The extra millisecond keeps the timeout above zero when less than 1 ms is left
            // (0.0004 s gives 1 ms), so the loop does not spin; timeouts and poll errors just
            // recheck the deadline.
            if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0)
                continue;
            unsigned char buf[65536];
            const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
            if (got <= 0) {
                std::fprintf(stderr, "redraw_bench: the viewer ended\n");
                std::exit(1);
            }
            // Bytes accumulate across reads and calls, so a frame split over several recv calls is
            // counted once it is complete.
            pending_.insert(pending_.end(), buf, buf + got);
            std::size_t pos = 0;
            while (pending_.size() - pos >= 10) {
                const std::uint32_t len = get32(&pending_[pos + 4]);
                // A frame occupies 8 + len bytes, the length word's value plus the 8 header bytes;
                // if the tail is shorter, it waits for more data.
                if (pending_.size() - pos < 8 + std::size_t(len))
                    break;
                ++counts_[pending_[pos + 8]];
                pos += 8 + len;
            }
            // Drops only the frames that were counted, keeping an incomplete tail at the front.
            pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pos));
        }
    }

    // Waits until the viewer answers a quick synchronisation request (it is up).
    bool waitUp(double seconds)
    {
        // Any camera message arriving after the sync request counts as the answer, whatever its
        // content.
        const long before = counts_[MSG_CAMP];
        send(MSG_QSYNC, 1, {1});
        const double until = nowSeconds() + seconds;
        while (counts_[MSG_CAMP] == before && nowSeconds() < until)
            pump(0.05);
        return counts_[MSG_CAMP] != before;
    }

    long count(unsigned char id) const { return counts_[id]; }

    // User plus system CPU time of the process so far, in seconds.
    double cpuSeconds() const
    {
        // The stat line is read with plain C I/O; any failure yields 0 seconds rather than an
        // error.
        const std::string path = "/proc/" + std::to_string(pid_) + "/stat";
        FILE *f = std::fopen(path.c_str(), "r");
        if (f == nullptr)
            return 0;
        char line[1024] = {};
        const size_t n = std::fread(line, 1, sizeof line - 1, f);
        std::fclose(f);
        line[n] = '\0';
        // The fields after the command name, which may hold blanks, closed by the last ')'.
        const char *p = std::strrchr(line, ')');
        if (p == nullptr)
            return 0;
        unsigned long utime = 0, stime = 0;
        // Starts at the state field after ") ", skips the state, five signed and five unsigned
        // fields, and takes utime and stime as laid out in proc(5).
        if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                        &stime) != 2)
            return 0;
        // The fields are in clock ticks; 250 ticks at 100 ticks per second give 2.5 s.
        return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    Bytes pending_;
    // One counter for each possible ID byte value, 0 to 255, so indexing by the received byte
    // cannot go out of range.
    long counts_[256] = {};
};

// Pads the values to the five the payload encoder reads, with zeros; {4290, 2535, 500} becomes
// {4290, 2535, 500, 0, 0}.
Bytes sim(unsigned char id, const std::string &name, std::vector<double> values = {})
{
    values.resize(5, 0.0);
    return encodeSimPayload(id, 0, name, values.data());
}

enum class Scenario { Resting, Moving, Followed };

struct Figures {
    double cameras = 0; // camera messages per second
    double cpu = 0;     // per cent of one core
};

// Each case gets a fresh viewer, so the counts and CPU time of one case never mix into the next.
Figures measure(const std::string &program, const std::string &dir, Scenario scenario,
                double seconds)
{
    Viewer viewer(program, dir);
    if (!viewer.waitUp(60)) {
        std::fprintf(stderr, "redraw_bench: the viewer did not answer\n");
        std::exit(1);
    }
    viewer.send(MSG_NAIRB, 255, sim(MSG_NAIRB, "F1"));
    viewer.send(MSG_ABUPD, 255, sim(MSG_ABUPD, "F1", {4290, 2535, 500}));
    if (scenario == Scenario::Followed)
        viewer.send(MSG_FOLLOW, 255, sim(MSG_FOLLOW, "F1"));
    // Half a degree south, slowly enough to last beyond the measurement.
    if (scenario != Scenario::Resting)
        viewer.send(MSG_ABMOVE, 255,
                    sim(MSG_ABMOVE, "F1", {4290, 2535, 4290, 2565, 10 * (seconds + 2)}));
    // Frames from this second are excluded because both baselines below are taken after it.
    viewer.pump(1.0); // settle: the first frames of the new state
    const long cameras0 = viewer.count(MSG_CAMP);
    const double cpu0 = viewer.cpuSeconds();
    const double t0 = nowSeconds();
    viewer.pump(seconds);
    const double wall = nowSeconds() - t0;
    Figures f;
    // Divides by the measured wall time, not the requested seconds, since pump can return slightly
    // late.
    f.cameras = double(viewer.count(MSG_CAMP) - cameras0) / wall;
    // CPU seconds over wall seconds: 2.5 s of CPU in 5 s of wall time gives 50, and values above
    // 100 mean more than one core.
    f.cpu = 100.0 * (viewer.cpuSeconds() - cpu0) / wall;
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    // The negated test also rejects NaN and the 0 that atof returns for non-numeric text.
    if (!(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "usage: redraw_bench [SECONDS [VISTREL]]\n");
        return 2;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "redraw_bench: needs an X display (DISPLAY)\n");
        return 1;
    }
    const std::string program = argc > 2 ? argv[2] : std::string(GIS_BIN_DIR) + "/vistrel";
    // mkdtemp replaces the X characters in place, so the array must be writable; all three cases
    // share this directory.
    char dirTemplate[] = "/tmp/redraw_bench.XXXXXX";
    if (::mkdtemp(dirTemplate) == nullptr) {
        std::perror("redraw_bench: mkdtemp");
        return 1;
    }
    const std::string dir = dirTemplate;

    std::printf("master vistrel, one aircraft, %.1f s per case (%s)\n", seconds, program.c_str());
    std::printf("%-30s %22s %12s\n", "case", "camera messages / s", "CPU %");
    const struct {
        const char *name;
        Scenario scenario;
    } cases[] = {{"object resting", Scenario::Resting},
                 {"object moving, not followed", Scenario::Moving},
                 {"object moving, followed", Scenario::Followed}};
    for (const auto &c : cases) {
        const Figures f = measure(program, dir, c.scenario, seconds);
        std::printf("%-30s %22.1f %12.1f\n", c.name, f.cameras, f.cpu);
        std::fflush(stdout);
    }
    // The error_code overload reports a failed removal there instead of throwing, so the exit
    // status stays 0.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return 0;
}
