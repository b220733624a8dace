// parlo with several participants: the master decision, relay order and completeness under load,
// a slow participant that must not stall the others, bad input and termination.
#include "ParloServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::Bytes;
using testsupport::frame;
using testsupport::readFile;
using testsupport::recvExactly;
using testsupport::sendAll;

namespace {

using testsupport::Frame;
using testsupport::ParloServer;
using testsupport::readFrame;

std::uint32_t get32(const unsigned char *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// One participant: a TCP connection that has sent its application ID.
class Participant {
public:
    Participant(int port, std::int32_t app)
    {
        fd_ = testsupport::connectLoopback(port);
        EXPECT_GE(fd_, 0) << "cannot reach parlo";
        const auto u = static_cast<std::uint32_t>(app);
        sendAll(fd_, Bytes{static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                           static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)});
    }
    ~Participant() { leave(); }
    void leave()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }
    // Sends the mode query and returns the answer's vID (skipping other messages), -1 on failure.
    int askMode()
    {
        sendAll(fd_, Bytes{0, 0, 0, 30, 0, 0, 0, 2, 1, 0});
        for (;;) {
            const Frame f = readFrame(fd_);
            if (!f.ok)
                return -1;
            if (f.msgID == 1 && f.channel == 30)
                return f.vID;
        }
    }

private:
    int fd_ = -1;
};

// A message that names its sender and sequence number, padded to a varying size.
Bytes numbered(unsigned char sender, std::uint32_t seq)
{
    Bytes payload{sender, static_cast<unsigned char>(seq >> 24),
                  static_cast<unsigned char>(seq >> 16), static_cast<unsigned char>(seq >> 8),
                  static_cast<unsigned char>(seq)};
    payload.resize(5 + seq % 97, static_cast<unsigned char>(seq));
    return frame(static_cast<unsigned char>(seq % 25), static_cast<unsigned char>(1u << (seq % 8)),
                 payload);
}

bool sameFrame(const Frame &f, const Bytes &wire)
{
    return f.ok && f.channel == 31 && wire.size() == f.payload.size() + 10 && f.msgID == wire[8] &&
           f.vID == wire[9] && std::equal(f.payload.begin(), f.payload.end(), wire.begin() + 10);
}

// The frame as it was on the wire; empty when none arrived.
Bytes wireOf(const Frame &f)
{
    return f.ok ? frame(f.msgID, f.vID, f.payload, f.channel) : Bytes{};
}

Bytes masterLeftWire()
{
    return {0, 0, 0, 31, 0, 0, 0, 2, 5, 0};
}

Bytes takeControlWire()
{
    return {0, 0, 0, 31, 0, 0, 0, 2, 6, 0};
}

class Parlo : public ::testing::Test {
protected:
    std::string log() { return readFile(tmp.file("parlo.log")); }
    testsupport::TempDir tmp;
};

} // namespace

TEST_F(Parlo, FirstToAskIsMasterAndWhenTheMasterLeavesTheFirstToTakeControlLeads)
{
    ParloServer parlo(tmp.file("parlo.log"));
    Participant a(parlo.port(), 5);
    EXPECT_EQ(a.askMode(), 10);
    Participant b(parlo.port(), 5), d(parlo.port(), 5);
    EXPECT_EQ(b.askMode(), 11);
    EXPECT_EQ(d.askMode(), 11);
    Participant other(parlo.port(), 6);
    EXPECT_EQ(other.askMode(), 10);
    a.leave();
    // Those who stayed are told, with a control message that carries nothing.
    EXPECT_EQ(wireOf(readFrame(b.fd())), masterLeftWire());
    EXPECT_EQ(wireOf(readFrame(d.fd())), masterLeftWire());
    // A joiner does not lead by joining: it is a slave and is told that nobody leads.
    Participant c(parlo.port(), 5);
    EXPECT_EQ(c.askMode(), 11);
    EXPECT_EQ(wireOf(readFrame(c.fd())), masterLeftWire());
    // Two ask at once: the first request read wins, the other is told it is a slave, and the
    // requests reach no participant.
    sendAll(d.fd(), takeControlWire());
    sendAll(c.fd(), takeControlWire());
    EXPECT_EQ(wireOf(readFrame(d.fd())), frame(1, 10, {}, 30));
    EXPECT_EQ(wireOf(readFrame(c.fd())), frame(1, 11, {}, 30));
    sendAll(c.fd(), frame(3, 255, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(wireOf(readFrame(b.fd())), frame(3, 255, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The application of another ID kept its master and heard nothing.
    sendAll(other.fd(), takeControlWire());
    EXPECT_EQ(wireOf(readFrame(other.fd())), frame(1, 10, {}, 30));
    EXPECT_EQ(parlo.terminate(), 0);
    const std::string text = log();
    EXPECT_NE(text.find("listening on 127.0.0.1:"), std::string::npos) << text;
    EXPECT_NE(text.find("participant 1 is the master of application 5"), std::string::npos);
    EXPECT_NE(text.find("participant 2 is a slave of application 5"), std::string::npos);
    EXPECT_NE(text.find("participant 1 left application 5"), std::string::npos);
    EXPECT_NE(text.find("participant 3 took control of application 5"), std::string::npos) << text;
    EXPECT_NE(text.find("parlo: terminated"), std::string::npos);
}

TEST_F(Parlo, AnApplicationThatEmptiedStartsAfreshWithAMaster)
{
    ParloServer parlo(tmp.file("parlo.log"));
    auto a = std::make_unique<Participant>(parlo.port(), 5);
    auto b = std::make_unique<Participant>(parlo.port(), 5);
    EXPECT_EQ(a->askMode(), 10);
    EXPECT_EQ(b->askMode(), 11);
    a.reset();
    EXPECT_EQ(wireOf(readFrame(b->fd())), masterLeftWire());
    b.reset();
    // Wait until parlo has seen both go: the log says so.
    for (int i = 0;
         i < 500 && log().find("left application 5 (0 participants)") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Participant c(parlo.port(), 5);
    EXPECT_EQ(c.askMode(), 10);
}

TEST_F(Parlo, RelaysEverythingInOrderToTheOtherParticipantsOfTheApplication)
{
    ParloServer parlo(tmp.file("parlo.log"));
    Participant a(parlo.port(), 9), b(parlo.port(), 9), c(parlo.port(), 9);
    Participant stranger(parlo.port(), 10), strangerPeer(parlo.port(), 10);
    ASSERT_EQ(a.askMode(), 10);
    ASSERT_EQ(b.askMode(), 11);
    ASSERT_EQ(c.askMode(), 11);
    ASSERT_EQ(stranger.askMode(), 10);

    constexpr std::uint32_t N = 4000;
    // Each reader checks that both senders' messages arrive complete, unchanged and in order.
    auto reader = [&](int fd, std::vector<unsigned char> senders, std::string *error) {
        std::vector<std::uint32_t> next(256, 0);
        std::size_t total = N * senders.size();
        for (std::size_t i = 0; i < total; ++i) {
            const Frame f = readFrame(fd);
            if (!f.ok || f.payload.empty()) {
                *error = "message " + std::to_string(i) + " missing";
                return;
            }
            const unsigned char s = f.payload[0];
            const std::uint32_t seq = get32(f.payload.data() + 1);
            if (seq != next[s] || !sameFrame(f, numbered(s, seq))) {
                *error = "sender " + std::to_string(s) + ": got " + std::to_string(seq) +
                         ", expected " + std::to_string(next[s]);
                return;
            }
            ++next[s];
        }
    };
    std::string errA, errB, errC;
    std::thread ra(reader, a.fd(), std::vector<unsigned char>{2}, &errA);
    std::thread rb(reader, b.fd(), std::vector<unsigned char>{1}, &errB);
    std::thread rc(reader, c.fd(), std::vector<unsigned char>{1, 2}, &errC);
    auto sender = [&](int fd, unsigned char id) {
        Bytes batch;
        for (std::uint32_t seq = 0; seq < N; ++seq) {
            const Bytes m = numbered(id, seq);
            batch.insert(batch.end(), m.begin(), m.end());
            if (seq % 50 == 49 || seq == N - 1) {
                sendAll(fd, batch);
                batch.clear();
            }
        }
    };
    std::thread sa(sender, a.fd(), 1);
    std::thread sb(sender, b.fd(), 2);
    sa.join();
    sb.join();
    ra.join();
    rb.join();
    rc.join();
    EXPECT_EQ(errA, "");
    EXPECT_EQ(errB, "");
    EXPECT_EQ(errC, "");

    // Nothing of application 9 reached application 10: its first message is its peer's.
    sendAll(strangerPeer.fd(), frame(2, 1, {7}));
    EXPECT_TRUE(sameFrame(readFrame(stranger.fd()), frame(2, 1, {7})));
}

TEST_F(Parlo, AParticipantThatTakesNothingIsDroppedAndTheOthersGoOn)
{
    ParloServer parlo(tmp.file("parlo.log"), {"-q", "2097152", "-t", "2"});
    Participant sender(parlo.port(), 3), fast(parlo.port(), 3), stuck(parlo.port(), 3);
    ASSERT_EQ(sender.askMode(), 10);
    ASSERT_EQ(fast.askMode(), 11);
    ASSERT_EQ(stuck.askMode(), 11);

    // Far more than the kernel's socket buffers and the 2 MiB queue can hold for the participant
    // that never reads. The sender keeps at most WINDOW messages (about 0.5 MB) ahead of the
    // participant that reads, so that one is never too far behind however the threads are
    // scheduled.
    constexpr std::uint32_t N = 24000;
    constexpr std::uint32_t WINDOW = 500;
    const Bytes big(1000, 0x5A);
    std::string error;
    std::atomic<std::uint32_t> received{0};
    std::atomic<bool> failed{false};
    std::thread reader([&] {
        for (std::uint32_t i = 0; i < N; ++i) {
            const Frame f = readFrame(fast.fd());
            if (!f.ok || f.payload.size() != 1004 || get32(f.payload.data()) != i) {
                error = "message " + std::to_string(i) + " missing or out of order";
                failed = true;
                return;
            }
            received = i + 1;
        }
    });
    Bytes batch;
    for (std::uint32_t i = 0; i < N && !failed; ++i) {
        Bytes payload{static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                      static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        payload.insert(payload.end(), big.begin(), big.end());
        const Bytes m = frame(0, 1, payload);
        batch.insert(batch.end(), m.begin(), m.end());
        if (i % 50 == 49 || i == N - 1) {
            sendAll(sender.fd(), batch);
            batch.clear();
            while (i + 1 - received > WINDOW && !failed)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    reader.join();
    EXPECT_EQ(error, "");
    // The stuck participant was dropped: after what was already on its way, its link ends.
    EXPECT_TRUE(testsupport::waitForEof(stuck.fd(), 20000));
    EXPECT_EQ(parlo.terminate(), 0);
    EXPECT_NE(log().find("participant 3 of application 3 dropped"), std::string::npos) << log();
    EXPECT_EQ(log().find("participant 2 of application 3 dropped"), std::string::npos) << log();
}

TEST_F(Parlo, ABurstWaitsForAReaderThatKeepsUpInsteadOfDroppingIt)
{
    // A high-water mark far below the burst: the sender is held back, the reader never dropped.
    ParloServer parlo(tmp.file("parlo.log"), {"-q", "1048576"});
    Participant sender(parlo.port(), 8), reader(parlo.port(), 8);
    ASSERT_EQ(sender.askMode(), 10);
    ASSERT_EQ(reader.askMode(), 11);
    // The reader takes little at a time through a small socket buffer.
    const int small = 16384;
    ::setsockopt(reader.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);

    constexpr std::uint32_t N = 400; // 400 x 60 kB = 24 MB, sent in one go
    std::thread burst([&] {
        Bytes all;
        for (std::uint32_t i = 0; i < N; ++i) {
            Bytes payload(60000, static_cast<unsigned char>(i));
            payload[0] = static_cast<unsigned char>(i >> 8);
            payload[1] = static_cast<unsigned char>(i);
            const Bytes m = frame(0, 1, payload);
            all.insert(all.end(), m.begin(), m.end());
        }
        sendAll(sender.fd(), all);
    });
    std::string error;
    for (std::uint32_t i = 0; i < N && error.empty(); ++i) {
        const Frame f = readFrame(reader.fd(), 30000);
        if (!f.ok || f.payload.size() != 60000 || f.payload[0] != ((i >> 8) & 0xFF) ||
            f.payload[1] != (i & 0xFF) || f.payload[59999] != (i & 0xFF))
            error = "message " + std::to_string(i) + " missing or damaged";
        if (i % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    burst.join();
    EXPECT_EQ(error, "");
    EXPECT_EQ(parlo.terminate(), 0);
    EXPECT_EQ(log().find("dropped"), std::string::npos) << log();
}

TEST_F(Parlo, AMalformedHeaderDropsOnlyItsSender)
{
    ParloServer parlo(tmp.file("parlo.log"));
    Participant bad(parlo.port(), 4), good(parlo.port(), 4), peer(parlo.port(), 4);
    ASSERT_EQ(good.askMode(), 10);
    sendAll(bad.fd(), Bytes{0, 0, 0, 31, 0xFF, 0xFF, 0xFF, 0xF0, 0, 1});
    EXPECT_TRUE(testsupport::waitForEof(bad.fd(), 10000));
    sendAll(good.fd(), frame(3, 255, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_TRUE(sameFrame(readFrame(peer.fd()), frame(3, 255, {1, 2, 3, 4, 5, 6, 7, 8})));
    EXPECT_EQ(parlo.terminate(), 0);
}
