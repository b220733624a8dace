// A viewer stand-in for the soak and fault runs: started by mapcenter like vistrel (FD ID m|s),
// it speaks the viewer protocol on its link and counts what arrives, so that dozens of them run
// beside each other where dozens of rendering viewers could not.
//
// Every viewer checks the order of the camera and dragger messages (each carries its sequence
// number) and counts layer, simulation and other messages. The first viewer of the master
// participant (ID 1, mode m) drives: once the file SOAK_DIR/go exists it sends the camera 60
// times per second for SOAK_DRIVE_SECONDS, the layer every second and a dragger every 1.5 s.
// Each viewer rewrites SOAK_DIR/viewer-PID.txt twice a second and when its link ends; like
// vistrel it ends with status 0 when the link closes.
#include "protocol/ByteOrder.h"
#include "protocol/MsgHeader.h"

#include <ace/LSOCK_Stream.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Counts {
    long camp = 0, lastCamp = 0;
    long drag = 0, lastDrag = 0;
    long layer = 0, sim = 0, other = 0;
    long orderErrors = 0;
    long sentCamp = 0, sentLayer = 0, sentDrag = 0;
    int done = 0; // the driver finished sending
};

std::string summaryPath;
int ownID = 0;
char mode = 's';
bool driver = false;
Counts counts;

void writeSummary()
{
    const std::string tmp = summaryPath + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (f == nullptr)
        return;
    std::fprintf(f,
                 "pid=%d ppid=%d id=%d mode=%c driver=%d camp=%ld last_camp=%ld drag=%ld "
                 "last_drag=%ld layer=%ld sim=%ld other=%ld order_errors=%ld sent_camp=%ld "
                 "sent_layer=%ld sent_drag=%ld done=%d\n",
                 static_cast<int>(::getpid()), static_cast<int>(::getppid()), ownID, mode,
                 driver ? 1 : 0, counts.camp, counts.lastCamp, counts.drag, counts.lastDrag,
                 counts.layer, counts.sim, counts.other, counts.orderErrors, counts.sentCamp,
                 counts.sentLayer, counts.sentDrag, counts.done);
    std::fclose(f);
    std::rename(tmp.c_str(), summaryPath.c_str());
}

bool sendFrame(int fd, unsigned char id, unsigned char vID, const unsigned char *payload, int n)
{
    MsgHeader<ACE_LSOCK_Stream> h(id, vID, n, CHANNEL_DATA);
    std::vector<unsigned char> frame(HEADER_WIRE_SIZE + static_cast<std::size_t>(n));
    h.encode(frame.data());
    for (int i = 0; i < n; ++i)
        frame[HEADER_WIRE_SIZE + static_cast<std::size_t>(i)] = payload[i];
    std::size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t w = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        sent += static_cast<std::size_t>(w);
    }
    return true;
}

// One message from the link; false when the link ended.
bool receive(const ACE_LSOCK_Stream &link)
{
    MsgHeader<ACE_LSOCK_Stream> h(0, 0, 0, CHANNEL_DATA);
    if (h.read(link) != 0)
        return false;
    std::vector<unsigned char> payload(static_cast<std::size_t>(h.length()));
    if (h.length() > 0 &&
        ACE::recv_n(link.get_handle(), payload.data(), payload.size()) != h.length())
        return false;
    const unsigned char id = h.msgID();
    // Cameras of the driver (viewer 1 of the master participant) carry sequence numbers; a
    // real master viewer announces its own camera now and then, which counts as other.
    if (id == 0 && payload.size() == 28 && h.vID() == 1) {
        const long seq = static_cast<long>(wire::getF32(payload.data()));
        if (seq != counts.lastCamp + 1)
            ++counts.orderErrors;
        counts.lastCamp = seq;
        ++counts.camp;
    } else if (id == 7 && payload.size() == 5) {
        const long seq = static_cast<long>(wire::getF32(payload.data() + 1));
        if (seq != counts.lastDrag + 1)
            ++counts.orderErrors;
        counts.lastDrag = seq;
        ++counts.drag;
    } else if (id == 2) {
        ++counts.layer;
    } else if (id >= 10 && id <= 19) {
        ++counts.sim;
    } else {
        ++counts.other;
    }
    return true;
}

bool fileExists(const std::string &path)
{
    return ::access(path.c_str(), F_OK) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return 1;
    const int fd = std::atoi(argv[1]);
    ownID = std::atoi(argv[2]);
    mode = argv[3][0];
    const char *dir = std::getenv("SOAK_DIR");
    if (dir == nullptr)
        return 1;
    summaryPath = std::string(dir) + "/viewer-" + std::to_string(::getpid()) + ".txt";
    const char *seconds = std::getenv("SOAK_DRIVE_SECONDS");
    const double driveSeconds = seconds != nullptr ? std::atof(seconds) : 0.0;
    driver = mode == 'm' && ownID == 1 && driveSeconds > 0;
    const std::string goFile = std::string(dir) + "/go";

    ACE_LSOCK_Stream link;
    link.set_handle(fd);
    writeSummary();

    const auto period = std::chrono::microseconds(1000000 / 60);
    Clock::time_point nextSend{};
    Clock::time_point driveEnd{};
    bool driving = false;
    auto nextSummary = Clock::now() + std::chrono::milliseconds(500);
    bool alive = true;
    while (alive) {
        const auto now = Clock::now();
        if (driver && !driving && counts.done == 0 && fileExists(goFile)) {
            driving = true;
            nextSend = now;
            driveEnd = now + std::chrono::microseconds(static_cast<long>(driveSeconds * 1e6));
        }
        if (driving && now >= nextSend) {
            if (now >= driveEnd) {
                driving = false;
                counts.done = 1;
                writeSummary();
            } else {
                const long seq = counts.sentCamp + 1;
                unsigned char camp[28];
                const float values[7] = {static_cast<float>(seq), 0, 0, 0, 0, 0, 1};
                for (int i = 0; i < 7; ++i)
                    wire::putF32(camp + 4 * i, values[i]);
                if (!sendFrame(fd, 0, static_cast<unsigned char>(ownID), camp, 28))
                    break; // the link is gone
                counts.sentCamp = seq;
                if (seq % 60 == 0) {
                    const unsigned char layer = static_cast<unsigned char>((seq / 60) % 2);
                    if (!sendFrame(fd, 2, static_cast<unsigned char>(ownID), &layer, 1))
                        break;
                    ++counts.sentLayer;
                }
                if (seq % 90 == 0) {
                    unsigned char drag[5] = {0};
                    wire::putF32(drag + 1, static_cast<float>(counts.sentDrag + 1));
                    if (!sendFrame(fd, 7, 255, drag, 5))
                        break;
                    ++counts.sentDrag;
                }
                // A fixed schedule: a late send does not shift the ones after it.
                nextSend += period;
            }
        }
        int waitMs = 100;
        if (driving) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(nextSend - Clock::now());
            waitMs = left.count() < 0 ? 0 : static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, waitMs);
        if (n < 0 && errno != EINTR)
            break;
        // Drains what is queued before the next send is due.
        while (alive && n > 0) {
            alive = (p.revents & POLLIN) != 0 && receive(link);
            p.revents = 0;
            if (alive && (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0))
                break;
        }
        if (Clock::now() >= nextSummary) {
            writeSummary();
            nextSummary = Clock::now() + std::chrono::milliseconds(500);
        }
    }
    writeSummary();
    return 0;
}
