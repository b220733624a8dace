// The dispatcher over real sockets: dispatch by ID, discards, draining, sends and the mode query.
#include "protocol/ControlProtocol.h"
#include "protocol/ViewerProtocol.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::Bytes;
using testsupport::frame;
using testsupport::sendAll;

// Stands in for the viewer: only its own ID matters to the handlers.
class SoXtWebViewer {
public:
    // Matches the vID 4 used by the addressed frames below, so a frame with vID 4 is logged as
    // addressed and one with vID 3 as other.
    unsigned char ownVID = 4;
};

unsigned char viewerOwnVID(const SoXtWebViewer *viewer)
{
    return viewer->ownVID;
}

namespace {

// Fixed-size handler: a 4-byte big-endian value, logged on execute when addressed.
class FixedMsg : public ViewerMsg {
public:
    // Registers with header vID 255 and a fixed length of 4; the send tests show 255 coming back
    // in byte 9 of the frame.
    FixedMsg(SoXtWebViewer *v, unsigned char id, std::vector<std::string> &log)
        : ViewerMsg(v, id, 255, 4), log_(log)
    {
    }
    int read(const ACE_LSOCK_Stream &s, const ViewerHeader &h) override
    {
        unsigned char buf[4];
        // readFixed returns nonzero when the header's length is not 4, which the dispatcher
        // reports as PS_READ_ERROR without calling execute.
        if (readFixed(s, h, buf, 4) != 0)
            return 1;
        value = wire::getI32(buf);
        // Sets addressed from the header's vID, which execute then reads; it is reached only after
        // a successful read.
        checkVID(h);
        return 0;
    }
    int write(const ACE_LSOCK_Stream &s) override
    {
        unsigned char buf[4];
        wire::putI32(buf, value);
        return sendFrame(s, buf, 4);
    }
    int set(const void *data) override
    {
        std::memcpy(&value, data, sizeof value);
        return 0;
    }
    void execute() override
    {
        // Log lines such as "fixed 7 addressed" are what the tests compare against.
        log_.push_back("fixed " + std::to_string(value) + (addressed ? " addressed" : " other"));
    }
    std::int32_t value = 0;

private:
    std::vector<std::string> &log_;
};

// Variable-size handler: a text payload read with readMsg.
class TextMsg : public ViewerMsg {
public:
    // Length 0 here: write takes the length from the text, e.g. the 5 bytes of "hello" go out with
    // length field 7.
    TextMsg(SoXtWebViewer *v, unsigned char id, std::vector<std::string> &log)
        : ViewerMsg(v, id, 255, 0), log_(log)
    {
    }
    int read(const ACE_LSOCK_Stream &s, const ViewerHeader &h) override
    {
        char *buf = nullptr;
        // readMsg allocates h.length() + 1 bytes, so writing the terminator at index h.length()
        // stays inside the buffer.
        const int rc = readMsg(s, buf, h.length());
        if (rc == 0) {
            buf[h.length()] = '\0';
            text = buf;
            checkVID(h);
        }
        // Deleted whether or not the read succeeded; on success the text has already been copied
        // into the std::string.
        delete[] buf;
        return rc;
    }
    int write(const ACE_LSOCK_Stream &s) override
    {
        return sendFrame(s, text.data(), static_cast<int>(text.size()));
    }
    int set(const void *data) override
    {
        // data must point to a NUL-terminated string, as in set("hello") below.
        text = static_cast<const char *>(data);
        return 0;
    }
    void execute() override { log_.push_back("text " + text); }
    std::string text;

private:
    std::vector<std::string> &log_;
};

class ViewerDispatch : public ::testing::Test {
protected:
    // Member order matters: pair, viewer and log are declared before proto, fixed and text, so
    // they already exist when this initializer list uses them. Only IDs 0 and 2 get handlers.
    ViewerDispatch()
        : proto(pair.b, VIEWER_TABLE_SIZE), fixed(&viewer, 0, log), text(&viewer, 2, log)
    {
        EXPECT_EQ(proto.addMsgType(0, &fixed), PS_OK);
        EXPECT_EQ(proto.addMsgType(2, &text), PS_OK);
    }
    // Writes raw bytes from peer end a, which proto reads on end b.
    void peerSends(const Bytes &b) { sendAll(pair.a.get_handle(), b); }
    // Half-closes the peer's sending side so the reader sees end of stream instead of blocking.
    void peerCloses() { ::shutdown(pair.a.get_handle(), SHUT_WR); }

    testsupport::LocalPair pair;
    SoXtWebViewer viewer;
    std::vector<std::string> log;
    ViewerProtocol proto;
    FixedMsg fixed;
    TextMsg text;
};

// Builds the 4-byte big-endian payload FixedMsg expects, e.g. 7 becomes 00 00 00 07.
Bytes fixedPayload(std::int32_t v)
{
    Bytes b(4);
    wire::putI32(b.data(), v);
    return b;
}

TEST_F(ViewerDispatch, ExecutesByIdAndChecksTheViewerSet)
{
    peerSends(frame(0, 4, fixedPayload(7)));
    EXPECT_EQ(proto.processMsg(), PS_OK);
    // Same handler with vID 3: it still executes, but is logged as other because 3 is not the
    // viewer's ID.
    peerSends(frame(0, 3, fixedPayload(-8)));
    EXPECT_EQ(proto.processMsg(), PS_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"fixed 7 addressed", "fixed -8 other"}));
}

TEST_F(ViewerDispatch, UnknownIdsAreDiscardedAndProcessingGoesOn)
{
    // ID 30 lies beyond the 25-slot table; ID 5 is in range but has no handler.
    peerSends(frame(30, 255, Bytes(130, 0xAA)));
    // The ID 5 frame has no payload, so only its header is consumed.
    peerSends(frame(5, 255, {}));
    peerSends(frame(2, 255, Bytes{'h', 'i'}));
    EXPECT_EQ(proto.processAllMsgs(), PS_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"text hi"}));
    // All 130 discarded bytes were consumed, so nothing is left over for a later read.
    EXPECT_EQ(testsupport::pendingBytes(pair.b.get_handle()), 0u);
}

TEST_F(ViewerDispatch, DiscardCutShortIsATrashError)
{
    Bytes partial = frame(30, 255, Bytes(130, 0));
    // Keeps the 10-byte header and 70 of the 130 payload bytes, so the discard hits end of stream
    // halfway through.
    partial.resize(10 + 70);
    peerSends(partial);
    peerCloses();
    EXPECT_EQ(proto.processMsg(), PS_TRASH_ERROR);
}

TEST_F(ViewerDispatch, DrainsQueuedMessagesWithoutWaitingForMore)
{
    peerSends(frame(0, 4, fixedPayload(1)));
    peerSends(frame(0, 4, fixedPayload(2)));
    // One call runs both queued frames and then returns rather than waiting on the socket.
    EXPECT_EQ(proto.processAllMsgs(), PS_OK);
    EXPECT_EQ(log.size(), 2u) << "both queued messages run in one call";
    // A third sent later is handled by the next readiness notification.
    peerSends(frame(0, 4, fixedPayload(3)));
    EXPECT_EQ(proto.processAllMsgs(), PS_OK);
    EXPECT_EQ(log.back(), "fixed 3 addressed");
}

TEST_F(ViewerDispatch, WaitsForAPayloadWhoseHeaderArrived)
{
    const Bytes whole = frame(2, 255, Bytes{'a', 'b', 'c'});
    // Sends the 10-byte header and only 'a'; 'b' and 'c' come from another thread after 100 ms,
    // and processAllMsgs must wait for them rather than drop the message.
    peerSends(Bytes(whole.begin(), whole.begin() + 11));
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peerSends(Bytes(whole.begin() + 11, whole.end()));
    });
    EXPECT_EQ(proto.processAllMsgs(), PS_OK);
    // Joined before the log is checked so the sending thread cannot outlive the fixture.
    late.join();
    EXPECT_EQ(log, (std::vector<std::string>{"text abc"}));
}

TEST_F(ViewerDispatch, WrongLengthForFixedSizeMessageBreaksTheLink)
{
    // 27 bytes for a handler that takes exactly 4: the link counts as broken and nothing executes.
    peerSends(frame(0, 4, Bytes(27, 0)));
    EXPECT_EQ(proto.processAllMsgs(), PS_READ_ERROR);
    EXPECT_TRUE(log.empty());
}

TEST_F(ViewerDispatch, ShortHeaderOrClosedPeerIsAReadError)
{
    // 5 of the 10 header bytes, then end of stream.
    peerSends(Bytes{0, 0, 0, 31, 0});
    peerCloses();
    EXPECT_EQ(proto.processAllMsgs(), PS_READ_ERROR);
}

TEST_F(ViewerDispatch, EmptyTextPayloadIsRead)
{
    peerSends(frame(2, 255, {}));
    // A zero-length payload still reaches execute, which logs "text " with an empty string.
    EXPECT_EQ(proto.processMsg(), PS_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"text "}));
}

TEST_F(ViewerDispatch, ShortVariablePayloadIsAReadError)
{
    Bytes partial = frame(2, 255, Bytes(20, 'x'));
    // The header plus 5 of the 20 announced bytes.
    partial.resize(15);
    peerSends(partial);
    peerCloses();
    EXPECT_EQ(proto.processMsg(), PS_READ_ERROR);
}

TEST_F(ViewerDispatch, SendWithVidUsesItOnceAndRestoresTheOwnVid)
{
    fixed.value = 0x01020304;
    // 0x10 replaces the vID for this one frame; the length field 6 is the 4 payload bytes plus 2.
    EXPECT_EQ(proto.sendMsg(0, 0x10), 0);
    EXPECT_EQ(testsupport::recvExactly(pair.a.get_handle(), 14),
              (Bytes{0, 0, 0, 31, 0, 0, 0, 6, 0, 0x10, 1, 2, 3, 4}));
    // Afterwards the handler's header is back to its own vID 255, and the next plain send carries
    // 255 in byte 9.
    EXPECT_EQ(fixed.ownHeader().vID(), 255);
    EXPECT_EQ(proto.sendMsg(0), 0);
    EXPECT_EQ(testsupport::recvExactly(pair.a.get_handle(), 10)[9], 255);
}

TEST_F(ViewerDispatch, SendForUnregisteredIdSendsNothing)
{
    // ID 7 is in range with no handler and ID 200 is outside the table; both return 0 and neither
    // writes a byte.
    EXPECT_EQ(proto.sendMsg(7), 0);
    EXPECT_EQ(proto.sendMsg(200, 1), 0);
    // Waits at most 100 ms and expects nothing to have arrived.
    EXPECT_EQ(testsupport::recvExactly(pair.a.get_handle(), 1, 100).size(), 0u);
}

TEST_F(ViewerDispatch, VariableMessageSetsItsLengthOnWrite)
{
    text.set("hello");
    proto.sendMsg(2);
    EXPECT_EQ(testsupport::recvExactly(pair.a.get_handle(), 15),
              (Bytes{0, 0, 0, 31, 0, 0, 0, 7, 2, 255, 'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(ViewerDispatch, TableLookupsAndRefusals)
{
    // Starts non-null so the test shows that a miss overwrites it with nullptr.
    ViewerMsg *h = &fixed;
    EXPECT_EQ(proto.getMsgType(3, h), PS_NO_TYPE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(proto.getMsgType(2, h), PS_OK);
    EXPECT_EQ(h, &text);
    // 25 is one past the last slot of the 25-slot viewer table.
    EXPECT_EQ(proto.addMsgType(25, &fixed), PS_ADD_ERROR);
}

TEST(ReadMsg, AllocatesOneMoreThanTheLengthAndFailsOnShortData)
{
    testsupport::LocalPair pair;
    sendAll(pair.a.get_handle(), Bytes{'a', 'b'});
    char *buf = nullptr;
    // readMsg allocates length + 1 bytes, leaving room for the terminator the caller writes.
    EXPECT_EQ(ViewerMsg::readMsg(pair.b, buf, 2), 0);
    ASSERT_NE(buf, nullptr);
    buf[2] = '\0';
    EXPECT_STREQ(buf, "ab");
    delete[] buf;
    ::shutdown(pair.a.get_handle(), SHUT_WR);
    // After the half-close the 5 bytes can never arrive, so readMsg returns 1.
    EXPECT_EQ(ViewerMsg::readMsg(pair.b, buf, 5), 1);
    delete[] buf;
}

// Control-centre form over loopback TCP.
class CtrlMsg : public ControlMsg {
public:
    // ID 3, vID 0, fixed length 1.
    explicit CtrlMsg(std::vector<std::string> &log) : ControlMsg(nullptr, 3, 0, 1), log_(log) {}
    int read(const ACE_SOCK_Stream &s, const ControlHeader &h) override
    {
        // Reads the single payload byte straight into value.
        return readFixed(s, h, &value, 1);
    }
    int write(const ACE_SOCK_Stream &s) override { return sendFrame(s, &value, 1); }
    int set(const void *) override { return 0; }
    void execute() override { log_.push_back("control " + std::to_string(value)); }
    unsigned char value = 0;

private:
    std::vector<std::string> &log_;
};

struct FallbackLog {
    std::vector<std::string> entries;
};

// Handles messages the control protocol passes to the fallback: it reads and drops the payload so
// the next header starts at the right byte, and it logs the vID and length. arg is the test's log
// vector.
PSTATUS recordingFallback(ACE_SOCK_Stream &s, ControlHeader &h, void *arg)
{
    auto *log = static_cast<std::vector<std::string> *>(arg);
    char *buf = nullptr;
    const int rc = ControlMsg::readMsg(s, buf, h.length());
    if (rc == 0)
        log->push_back("relay " + std::to_string(h.vID()) + " len " + std::to_string(h.length()));
    delete[] buf;
    return rc == 0 ? PS_OK : PS_READ_ERROR;
}

class ControlDispatch : public ::testing::Test {
protected:
    // Only ID 3 has a handler; pair is a TCP loopback pair, not the local-socket pair the viewer
    // tests use.
    ControlDispatch() : proto(pair.b, CONTROL_TABLE_SIZE), ctrl(log)
    {
        EXPECT_EQ(proto.addMsgType(3, &ctrl), PS_OK);
    }
    testsupport::TcpPair pair;
    std::vector<std::string> log;
    ControlProtocol proto;
    CtrlMsg ctrl;
};

TEST_F(ControlDispatch, NonZeroVidGoesToTheFallbackAndZeroByID)
{
    sendAll(pair.a.get_handle(), frame(0, 0xFF, Bytes(26, 1)));
    // vID 0 selects dispatch by ID and reaches CtrlMsg.
    sendAll(pair.a.get_handle(), frame(3, 0, Bytes{9}));
    // Same ID 3 but with vID 2: it goes to the fallback and not to CtrlMsg, so the vID is checked
    // before the ID.
    sendAll(pair.a.get_handle(), frame(3, 2, Bytes{1, 2}));
    // Give TCP a moment so that all three are queued before the drain starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(proto.processAllMsgs(0, recordingFallback, &log), PS_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"relay 255 len 26", "control 9", "relay 2 len 2"}));
}

TEST_F(ControlDispatch, ModeQuerySkipsUnrelatedMessagesAndReadsMaster)
{
    sendAll(pair.a.get_handle(), frame(3, 0, Bytes(70, 0)));
    sendAll(pair.a.get_handle(), frame(0, 255, Bytes(26, 0)));
    sendAll(pair.a.get_handle(), frame(1, MODE_MASTER, {}));
    // askMode returns 0 for master, after reading past the ID 3 and ID 0 frames together with
    // their payloads.
    EXPECT_EQ(proto.askMode(), 0);
    // The query askMode sent: query channel code 0x1E, length field 2 for an empty payload, ID 1,
    // vID 0.
    EXPECT_EQ(testsupport::recvExactly(pair.a.get_handle(), 10),
              (Bytes{0, 0, 0, 0x1E, 0, 0, 0, 2, 1, 0}));
    EXPECT_TRUE(log.empty()) << "skipped messages are not executed";
}

TEST_F(ControlDispatch, ModeQueryTakesOnlyThePayloadFreeAnswerWithItsID)
{
    // A viewer's URL and a viewer's end share the answer's ID: both come with a payload, which
    // is skipped whole, so the header after them is read in step.
    sendAll(pair.a.get_handle(), frame(1, 255, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'x'}));
    // Also ID 1, but with a one-byte payload; only a payload-free ID 1 frame counts as the answer.
    sendAll(pair.a.get_handle(), frame(1, 0, Bytes{4}));
    sendAll(pair.a.get_handle(), frame(1, MODE_MASTER, {}, CHANNEL_QUERY));
    sendAll(pair.a.get_handle(), frame(3, 0, Bytes{9}));
    EXPECT_EQ(proto.askMode(), 0);
    // The ID 3 frame after the answer stays queued after askMode and runs here.
    EXPECT_EQ(proto.processAllMsgs(0, recordingFallback, &log), PS_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"control 9"}));
}

TEST_F(ControlDispatch, ModeQueryOtherAnswerOrBrokenLinkMeansSlave)
{
    sendAll(pair.a.get_handle(), frame(1, 3, {}));
    // An answer other than MODE_MASTER gives 1.
    EXPECT_EQ(proto.askMode(), 1);
    ::shutdown(pair.a.get_handle(), SHUT_WR);
    // With the link closed and no answer, askMode still returns 1.
    EXPECT_EQ(proto.askMode(), 1);
}

} // namespace
