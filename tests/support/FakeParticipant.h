// A participant of a collaboration as the collaboration server sees it: a TCP connection that has
// registered its application ID and speaks the framed protocol.
#pragma once

#include "TestSupport.h"

#include <cstdint>

namespace testsupport {

class FakeParticipant {
public:
    // Connects to the server at the loopback port and registers under app.
    FakeParticipant(int port, std::int32_t app);
    ~FakeParticipant();
    FakeParticipant(const FakeParticipant &) = delete;
    FakeParticipant &operator=(const FakeParticipant &) = delete;

    int fd() const { return fd_; }
    void leave();
    // Sends the mode query and returns the answer's vID (other messages are skipped), -1 when
    // none came.
    int askMode(int timeoutMs = 30000);
    // Asks to take control (control message 6) and returns the answer's vID (10 granted).
    int takeControl(int timeoutMs = 30000);
    // Reads until the notice that the master left (control message 5) arrives; false otherwise.
    bool waitForMasterLeft(int timeoutMs = 60000);

private:
    int waitForAnswer(int timeoutMs);
    int fd_ = -1;
};

// A message that names its sender and sequence number, padded to a varying size.
Bytes numberedFrame(unsigned char sender, std::uint32_t seq);
// Sender and sequence number of a numbered frame's payload.
unsigned char frameSender(const Frame &f);
std::uint32_t frameSeq(const Frame &f);
// True when f is exactly the frame whose wire bytes are given.
bool sameFrame(const Frame &f, const Bytes &wire);

} // namespace testsupport
