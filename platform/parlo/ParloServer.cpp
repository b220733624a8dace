// The collaboration server: participants register under an application ID, one of them is the
// master, and every message a participant sends reaches the others of its application.
#include "platform/parlo/ParloServer.h"

#include "platform/parlo/Listener.h"
#include "platform/parlo/Wire.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace parlo {

using namespace wire;

// Per-connection state, kept in participants_ under its number; in holds received bytes that do
// not yet form a whole frame, and out from outPos on holds the bytes still to be sent.
struct Server::Participant {
    int fd = -1;
    // Taken from nextNumber_ at accept, which starts at 1 and only grows, so a number stays a
    // usable key after its entry is erased and never equals the -1 that marks an application
    // without master.
    int number = 0;
    bool registered = false; // the 4-byte application ID has arrived
    std::int32_t app = 0;
    bool asked = false; // the mode has been decided and answered
    std::string in;
    std::string out;
    // Offset of the first unsent byte in out; bytes before it are already sent and are trimmed by
    // enqueue or cleared by flush.
    std::size_t outPos = 0;
    // When the queue last moved (or started to fill): the stall clock.
    std::chrono::steady_clock::time_point lastProgress;

    std::size_t queued() const { return out.size() - outPos; }
};

Server::Server(const Settings &settings) : settings_(settings) {}

// Each descriptor is checked against -1 because open() may have failed before creating all of
// them.
Server::~Server()
{
    for (auto &entry : participants_)
        ::close(entry.second->fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    if (wakeRead_ >= 0)
        ::close(wakeRead_);
    if (wakeWrite_ >= 0)
        ::close(wakeWrite_);
}

int Server::open()
{
    // The pipe lets stop() wake poll; its write end is non-blocking so a write from a signal
    // handler cannot block even when the pipe is full.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("parlo: pipe");
        return -1;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    listenFd_ = openListener(settings_.address, settings_.port, boundPort_);
    if (listenFd_ < 0)
        return -1;
    std::fprintf(stderr, "parlo: listening on %s:%d\n", settings_.address.c_str(), boundPort_);
    return 0;
}

void Server::stop()
{
    const char c = 1;
    // The result is discarded on purpose: if the write fails because the pipe is full, a byte is
    // already waiting and run() wakes anyway.
    if (wakeWrite_ >= 0)
        (void)!::write(wakeWrite_, &c, 1);
}

int Server::run()
{
    std::vector<pollfd> fds;
    std::vector<int> numbers;
    for (;;) {
        // Stalled receivers go first, so that the poll set holds only the living.
        const int timeout = dropStalled();
        fds.clear();
        numbers.clear();
        fds.push_back({wakeRead_, POLLIN, 0});
        fds.push_back({listenFd_, POLLIN, 0});
        // The set is rebuilt every turn because each participant's events depend on its queue and
        // its application's queues; numbers[i] belongs to fds[i + 2].
        for (auto &entry : participants_) {
            Participant &p = *entry.second;
            // A sender whose receivers are backed up is not read: it waits in its own socket.
            short events = p.registered && backedUp(p.app, p.number) ? 0 : POLLIN;
            if (p.queued() > 0)
                events |= POLLOUT;
            fds.push_back({p.fd, events, 0});
            numbers.push_back(p.number);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            // A signal such as SIGTERM interrupts poll; the byte stop() wrote then makes the next
            // poll return at once.
            if (errno == EINTR)
                continue;
            std::perror("parlo: poll");
            return 1;
        }
        // Any event on the wake pipe ends run(); the byte is not drained.
        if (fds[0].revents != 0) {
            std::fputs("parlo: terminated\n", stderr);
            return 0;
        }
        // New participants enter the poll set only on the next turn.
        if (fds[1].revents & POLLIN)
            acceptAll();
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            const short re = fds[i + 2].revents;
            if (re == 0)
                continue;
            // Looked up by number rather than by position, so an entry erased earlier in this pass
            // is skipped.
            auto it = participants_.find(numbers[i]);
            if (it == participants_.end())
                continue;
            Participant &p = *it->second;
            // The queue is flushed before reading; a false flush means the participant was dropped
            // and p no longer exists.
            if ((re & POLLOUT) && !flush(p))
                continue;
            if ((re & (POLLIN | POLLHUP | POLLERR)) && !readFrom(p))
                continue;
        }
    }
}

void Server::acceptAll()
{
    for (;;) {
        // Accepts until accept4 fails, so every pending connection is taken in one turn.
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        setNonBlocking(fd);
        auto p = std::make_unique<Participant>();
        p->fd = fd;
        p->number = nextNumber_++;
        participants_[p->number] = std::move(p);
    }
}

// Reads what is available (one chunk) and handles every complete frame. False when the
// participant is gone.
bool Server::readFrom(Participant &p)
{
    // A false readChunk ends the participant: closed link or read error.
    if (!readChunk(p.fd, p.in)) {
        drop(p.number, nullptr);
        return false;
    }

    std::size_t pos = 0;
    // The first 4 bytes of a connection are the big-endian application ID, and frames follow them;
    // bytes 00 00 00 07 register application 7.
    if (!p.registered) {
        if (p.in.size() < 4)
            return true;
        p.app = getI32(reinterpret_cast<const unsigned char *>(p.in.data()));
        p.registered = true;
        pos = 4;
        // apps_[] creates the Application when its first member registers.
        Application &app = apps_[p.app];
        app.members.push_back(p.number);
        std::fprintf(stderr, "parlo: participant %d joined application %d (%zu participants)\n",
                     p.number, p.app, app.members.size());
    }
    const int number = p.number;
    for (;;) {
        const auto *h = reinterpret_cast<const unsigned char *>(p.in.data() + pos);
        // Example: 25 bytes after pos whose header announces length 7 form a 15-byte frame (10 +
        // 5); after it, 10 bytes remain and the loop reads their header next.
        const long size = frameSize(h, p.in.size() - pos);
        if (size < 0) {
            drop(number, "sent a malformed header");
            return false;
        }
        if (size == 0)
            break;
        if (!handleFrame(p, h, static_cast<std::size_t>(size)))
            return false;
        pos += static_cast<std::size_t>(size);
    }
    // The handled prefix is erased once per call, not once per frame; an incomplete frame stays in
    // in.
    p.in.erase(0, pos);
    return true;
}

bool Server::handleFrame(Participant &p, const unsigned char *frame, std::size_t size)
{
    // Only a mode query without payload is answered here; the same header with a payload is
    // relayed like any frame.
    if (getI32(frame) == CHANNEL_QUERY && frame[8] == MODE_QUERY_ID && size == HEADER_SIZE) {
        answerMode(p);
        return true;
    }
    // The request to lead is the server's to answer, not the others' to see.
    if (getI32(frame) == CHANNEL_DATA && frame[8] == TAKE_CONTROL_ID && frame[9] == 0) {
        takeControl(p);
        return true;
    }
    const auto appIt = apps_.find(p.app);
    if (appIt == apps_.end())
        return true;
    // Relayed unchanged to every other member, in the order they joined; the sender never gets its
    // own frame back.
    for (int other : appIt->second.members) {
        if (other == p.number)
            continue;
        auto it = participants_.find(other);
        if (it != participants_.end())
            enqueue(*it->second, frame, size);
    }
    return true;
}

void Server::answerMode(Participant &p)
{
    Application &app = apps_[p.app];
    // asked makes the master decision once per participant; a repeated query only repeats the
    // current role.
    if (!p.asked) {
        p.asked = true;
        // After the master left, a joiner does not lead by joining: the ones who stayed hold
        // the session's state, and one of them (or the joiner) must ask to lead.
        if (app.master < 0 && !app.leaderless) {
            app.master = p.number;
            std::fprintf(stderr, "parlo: participant %d is the master of application %d\n",
                         p.number, p.app);
        } else {
            std::fprintf(stderr, "parlo: participant %d is a slave of application %d\n", p.number,
                         p.app);
        }
    }
    // The answer reflects the current master, so a participant that took control and asks again
    // hears master.
    sendModeAnswer(p, app.master == p.number);
    // A joiner to a leaderless application also gets the notice, so it knows control is open to
    // it.
    if (app.leaderless)
        tellMasterLeft(p);
}

void Server::takeControl(Participant &p)
{
    if (!p.registered)
        return;
    Application &app = apps_[p.app];
    // master is -1 before anyone asked or after the master left; either way the requester becomes
    // master.
    if (app.master < 0) {
        app.master = p.number;
        app.leaderless = false;
        std::fprintf(stderr, "parlo: participant %d took control of application %d\n", p.number,
                     p.app);
    } else if (app.master != p.number) {
        std::fprintf(stderr,
                     "parlo: participant %d asked to lead application %d, which participant %d "
                     "leads\n",
                     p.number, p.app, app.master);
    }
    // Only the requester is answered; the other members are not told of the new master here.
    sendModeAnswer(p, app.master == p.number);
}

void Server::sendModeAnswer(Participant &p, bool master)
{
    unsigned char answer[HEADER_SIZE];
    putI32(answer, CHANNEL_QUERY);
    // Length 2 means an empty payload, since the field counts payload plus the two ID bytes.
    putI32(answer + 4, 2);
    answer[8] = MODE_QUERY_ID;
    answer[9] = master ? MODE_MASTER : MODE_SLAVE;
    enqueue(p, answer, sizeof answer);
}

void Server::tellMasterLeft(Participant &p)
{
    unsigned char notice[HEADER_SIZE];
    putI32(notice, CHANNEL_DATA);
    putI32(notice + 4, 2);
    notice[8] = MASTER_LEFT_ID;
    notice[9] = 0;
    enqueue(p, notice, sizeof notice);
}

bool Server::backedUp(std::int32_t app, int sender) const
{
    const auto it = apps_.find(app);
    if (it == apps_.end())
        return false;
    for (int number : it->second.members) {
        if (number == sender)
            continue;
        const auto p = participants_.find(number);
        if (p != participants_.end() && p->second->queued() > settings_.highWater)
            return true;
    }
    return false;
}

int Server::dropStalled()
{
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const auto limit = seconds(settings_.stallSeconds);
    std::vector<int> stalled;
    // max stands for no deadline; it is what turns into the -1 poll timeout.
    milliseconds next = milliseconds::max();
    for (auto &entry : participants_) {
        const Participant &p = *entry.second;
        // An empty queue cannot stall; enqueue restarts its clock when it fills again.
        if (p.queued() == 0)
            continue;
        const auto idle = now - p.lastProgress;
        if (idle >= limit)
            stalled.push_back(p.number);
        else
            next = std::min(next, duration_cast<milliseconds>(limit - idle) + milliseconds(1));
    }
    // Collected first and dropped afterwards, because drop erases from the map the loop above
    // walks.
    for (int number : stalled) {
        auto it = participants_.find(number);
        std::fprintf(stderr,
                     "parlo: participant %d of application %d dropped: %zu bytes waiting, none "
                     "taken for %d s\n",
                     number, it->second->app, it->second->queued(), settings_.stallSeconds);
        drop(number, nullptr);
    }
    return next == milliseconds::max() ? -1 : static_cast<int>(next.count());
}

void Server::enqueue(Participant &p, const unsigned char *data, std::size_t size)
{
    // Try to send at once; only what the socket does not take is queued.
    if (p.queued() == 0) {
        // The stall clock starts when the queue starts to fill, not when bytes were last sent long
        // ago.
        p.lastProgress = std::chrono::steady_clock::now();
        // The socket is non-blocking, so send takes what fits; a failed or partial send leaves the
        // rest for the poll loop.
        const ssize_t sent = ::send(p.fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<std::size_t>(sent);
        }
        if (size == 0)
            return;
    }
    // Sent bytes are erased only when they are at least half of out, so the copy is not repeated
    // per frame; with 1000 bytes and outPos 600, 400 bytes move to the front.
    if (p.outPos > 0 && p.outPos >= p.out.size() / 2) {
        p.out.erase(0, p.outPos);
        p.outPos = 0;
    }
    p.out.append(reinterpret_cast<const char *>(data), size);
}

bool Server::flush(Participant &p)
{
    while (p.queued() > 0) {
        const ssize_t sent = ::send(p.fd, p.out.data() + p.outPos, p.queued(), MSG_NOSIGNAL);
        if (sent < 0) {
            // The socket is full: bytes stay queued and lastProgress keeps its old value, so
            // dropStalled can still end a receiver that takes nothing.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return true;
            drop(p.number, nullptr);
            return false;
        }
        p.outPos += static_cast<std::size_t>(sent);
        p.lastProgress = std::chrono::steady_clock::now();
    }
    // Everything is sent, so the buffer is emptied rather than trimmed.
    p.out.clear();
    p.outPos = 0;
    return true;
}

void Server::drop(int number, const char *why)
{
    // An unknown number is ignored, so a participant can be dropped only once.
    auto it = participants_.find(number);
    if (it == participants_.end())
        return;
    Participant &p = *it->second;
    bool masterLeft = false;
    if (p.registered) {
        Application &app = apps_[p.app];
        app.members.erase(std::remove(app.members.begin(), app.members.end(), number),
                          app.members.end());
        if (why != nullptr)
            std::fprintf(stderr, "parlo: participant %d of application %d %s\n", number, p.app,
                         why);
        std::fprintf(stderr, "parlo: participant %d left application %d (%zu participants)\n",
                     number, p.app, app.members.size());
        masterLeft = app.master == number;
        if (masterLeft)
            app.master = -1;
        // An emptied application is erased, so the next participant with that ID starts fresh and
        // the first to ask becomes master again.
        if (app.members.empty()) {
            apps_.erase(p.app);
        } else if (masterLeft) {
            app.leaderless = true;
            std::fprintf(stderr,
                         "parlo: the master of application %d left; the first participant to "
                         "take control leads\n",
                         p.app);
        }
    }
    // Copied because p and it refer to the entry erased below.
    const std::int32_t appId = p.app;
    const bool tell = masterLeft && apps_.count(appId) != 0;
    ::close(p.fd);
    participants_.erase(it);
    // Told after the departed one is gone, so that the notice never goes to it.
    if (tell) {
        for (int other : apps_[appId].members) {
            auto o = participants_.find(other);
            // Only participants that already have a mode answer are told; one that asks later gets
            // the notice from answerMode, since the application is leaderless.
            if (o != participants_.end() && o->second->asked)
                tellMasterLeft(*o->second);
        }
    }
}

} // namespace parlo
