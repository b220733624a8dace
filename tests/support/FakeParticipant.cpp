/*
 * Gives tests a raw participant socket to the collaboration server, plus numbered test frames. The
 * constructor connects and registers the application ID; askMode and takeControl each send a
 * request and share waitForAnswer to read the reply. numberedFrame packs a sender and a sequence
 * number into a payload that frameSender and frameSeq read back.
 */
#include "FakeParticipant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace testsupport {

FakeParticipant::FakeParticipant(int port, std::int32_t app)
{
    fd_ = connectLoopback(port);
    EXPECT_GE(fd_, 0) << "cannot reach the collaboration server on port " << port;
    // The ID goes out as four big-endian bytes after a cast to unsigned, so 258 is sent as 0 0 1 2
    // and -1 as four 0xFF bytes.
    const auto u = static_cast<std::uint32_t>(app);
    if (fd_ >= 0)
        sendAll(fd_, Bytes{static_cast<unsigned char>(u >> 24), static_cast<unsigned char>(u >> 16),
                           static_cast<unsigned char>(u >> 8), static_cast<unsigned char>(u)});
}

FakeParticipant::~FakeParticipant()
{
    leave();
}

void FakeParticipant::leave()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int FakeParticipant::waitForAnswer(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The deadline is checked only between frames. Frames other than msgID 1 on channel 30 are
    // skipped, and a failed read returns -1 at once.
    while (std::chrono::steady_clock::now() < end) {
        const Frame f = readFrame(fd_, timeoutMs);
        if (!f.ok)
            return -1;
        if (f.msgID == 1 && f.channel == 30)
            return f.vID;
    }
    return -1;
}

int FakeParticipant::askMode(int timeoutMs)
{
    sendAll(fd_, Bytes{0, 0, 0, 30, 0, 0, 0, 2, 1, 0});
    return waitForAnswer(timeoutMs);
}

int FakeParticipant::takeControl(int timeoutMs)
{
    sendAll(fd_, frame(6, 0, {}));
    return waitForAnswer(timeoutMs);
}

bool FakeParticipant::waitForMasterLeft(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        const Frame f = readFrame(fd_, timeoutMs);
        if (!f.ok)
            return false;
        if (f.msgID == 5 && f.vID == 0 && f.payload.empty())
            return true;
    }
    return false;
}

Bytes numberedFrame(unsigned char sender, std::uint32_t seq)
{
    Bytes payload{sender, static_cast<unsigned char>(seq >> 24),
                  static_cast<unsigned char>(seq >> 16), static_cast<unsigned char>(seq >> 8),
                  static_cast<unsigned char>(seq)};
    // The payload is the sender byte, then the sequence number big-endian, then filler bytes equal
    // to its low byte, up to 5 + seq % 97 bytes. For seq 100 that is 8 bytes, with the frame's
    // first argument 100 % 25 = 0 and its second 1 << 4 = 16.
    payload.resize(5 + seq % 97, static_cast<unsigned char>(seq));
    return frame(static_cast<unsigned char>(seq % 25), static_cast<unsigned char>(1u << (seq % 8)),
                 payload);
}

unsigned char frameSender(const Frame &f)
{
    return f.payload.empty() ? 0 : f.payload[0];
}

std::uint32_t frameSeq(const Frame &f)
{
    if (f.payload.size() < 5)
        return 0xFFFFFFFFu;
    return (std::uint32_t(f.payload[1]) << 24) | (std::uint32_t(f.payload[2]) << 16) |
           (std::uint32_t(f.payload[3]) << 8) | std::uint32_t(f.payload[4]);
}

bool sameFrame(const Frame &f, const Bytes &wire)
{
    // Requires wire to be a 10-byte header followed by exactly the payload, with its bytes 8 and 9
    // equal to msgID and vID.
    return f.ok && f.channel == 31 && wire.size() == f.payload.size() + 10 && f.msgID == wire[8] &&
           f.vID == wire[9] && std::equal(f.payload.begin(), f.payload.end(), wire.begin() + 10);
}

} // namespace testsupport
