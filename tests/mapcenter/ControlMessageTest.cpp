// The five control messages on the wire (read, write, execute) and the viewer ID set, against a
// recording stand-in for the control centre.
#include "mapcenter/IDrep.h"
#include "protocol/ControlProtocol.h"
#include "protocol/msgAUPDT.h"
#include "protocol/msgCSYNCI.h"
#include "protocol/msgCSYNCR.h"
#include "protocol/msgVKILD.h"
#include "protocol/msgVSPWD.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using testsupport::Bytes;
using testsupport::frame;
using testsupport::recvExactly;
using testsupport::sendAll;

// Records what the messages ask of the control centre.
class ControlCenter {
public:
    // Records the request, then claims the ID in the set: a zero from setID becomes 0 and any
    // other result becomes -1.
    int spawnNewViewer(unsigned char id)
    {
        calls.push_back("spawn " + std::to_string(id));
        return ids.setID(id) == 0 ? 0 : -1;
    }
    // Only records the request and always returns 0; the ID set is left untouched.
    int viewerClosed(const unsigned char &id)
    {
        calls.push_back("close " + std::to_string(id));
        return 0;
    }
    void sendSynchro() { calls.push_back("synchro"); }
    void setSelArea(const unsigned short (&a)[4])
    {
        calls.push_back("area " + std::to_string(a[0]) + " " + std::to_string(a[1]) + " " +
                        std::to_string(a[2]) + " " + std::to_string(a[3]));
    }

    // The CSYNCI write takes its byte from this set's bit vector, not from the value passed to
    // set(), as WritesTakeTheOwnersCurrentState shows with 0x15.
    IDrep<unsigned char> ids;
    // The AUPDT write sends these four values; they start at zero, so a write before any area is
    // set sends eight zero payload bytes.
    unsigned short selArea[4] = {0, 0, 0, 0};
    // Requests in arrival order, compared whole by the tests.
    std::vector<std::string> calls;
};

namespace {

// Members are initialised in declaration order, so tcp must come before protocol (which uses
// tcp.a) and cc before the message objects (which keep &cc). The tests act as the peer through
// tcp.b.
struct Link {
    testsupport::TcpPair tcp;
    ControlCenter cc;
    ControlProtocol protocol{tcp.a, CONTROL_TABLE_SIZE};
    msgVSPWD<ControlHeader> vspwd{&cc};
    msgVKILD<ControlHeader> vkild{&cc};
    msgCSYNCR<ControlHeader> csyncr{&cc};
    msgCSYNCI<ControlHeader> csynci{&cc};
    msgAUPDT<ControlHeader> aupdt{&cc};
    std::vector<Bytes> relayed;

    // Binds message IDs 0 to 4 to their handlers; sendMsg(n) and an incoming msgID n both go
    // through this table.
    Link()
    {
        protocol.addMsgType(0, &vspwd);
        protocol.addMsgType(1, &vkild);
        protocol.addMsgType(2, &csyncr);
        protocol.addMsgType(3, &csynci);
        protocol.addMsgType(4, &aupdt);
    }
    Bytes written(std::size_t n) { return recvExactly(tcp.b.get_handle(), n); }
    // Writes the whole burst before processing, so one processAllMsgs call sees every frame in it.
    PSTATUS feed(const Bytes &bytes)
    {
        sendAll(tcp.b.get_handle(), bytes);
        return protocol.processAllMsgs(0, &Link::fallback, this);
    }
    // Takes the frames the protocol does not execute itself. It must read exactly h.length()
    // bytes, or the next header would be read from the middle of this payload; a short read is
    // reported as PS_READ_ERROR, and a zero length skips the read and records an empty payload.
    static PSTATUS fallback(ACE_SOCK_Stream &s, ControlHeader &h, void *arg)
    {
        Bytes payload(static_cast<std::size_t>(h.length()));
        if (h.length() > 0 && ACE::recv_n(s.get_handle(), payload.data(), payload.size()) !=
                                  static_cast<ssize_t>(payload.size()))
            return PS_READ_ERROR;
        static_cast<Link *>(arg)->relayed.push_back(payload);
        return PS_OK;
    }
};

// The four bytes 0,0,0,0x1F carry channel 31, and the length 2 counts only msgID 2 and vID 0. With
// a payload the length grows with it: VSPWD has 3 and AUPDT has 10 (2 + 8).
const Bytes csyncrWire = {0, 0, 0, 0x1F, 0, 0, 0, 0x02, 0x02, 0x00};

// Big-endian, the same eight payload bytes WireBytesOfTheExamples expects for the area {40, 60,
// 60, 40}.
Bytes areaBytes()
{
    return {0x00, 0x28, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x28};
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace

// Each write is one header followed by msgID, vID and payload; the value given to set() becomes
// the one payload byte, here 0x02 for VSPWD and 0x04 for VKILD.
TEST(ControlMessages, WireBytesOfTheExamples)
{
    Link link;
    const unsigned char two = 2;
    link.vspwd.set(&two);
    link.protocol.sendMsg(0);
    EXPECT_EQ(link.written(11), (Bytes{0, 0, 0, 0x1F, 0, 0, 0, 0x03, 0x00, 0x00, 0x02}));

    link.protocol.sendMsg(2);
    EXPECT_EQ(link.written(10), csyncrWire);

    const unsigned short area[4] = {40, 60, 60, 40};
    std::copy(area, area + 4, link.cc.selArea);
    link.protocol.sendMsg(4);
    EXPECT_EQ(link.written(18), (Bytes{0, 0, 0, 0x1F, 0, 0, 0, 0x0A, 0x04, 0x00, 0x00, 0x28, 0x00,
                                       0x3C, 0x00, 0x3C, 0x00, 0x28}));

    const unsigned char four = 4;
    link.vkild.set(&four);
    link.protocol.sendMsg(1);
    EXPECT_EQ(link.written(11), (Bytes{0, 0, 0, 0x1F, 0, 0, 0, 0x03, 0x01, 0x00, 0x04}));
}

TEST(ControlMessages, WritesTakeTheOwnersCurrentState)
{
    Link link;
    link.cc.ids.setID(0x15);
    const unsigned char stale = 0xFF;
    link.csynci.set(&stale);
    link.protocol.sendMsg(3);
    EXPECT_EQ(link.written(11), (Bytes{0, 0, 0, 0x1F, 0, 0, 0, 0x03, 0x03, 0x00, 0x15}));
    // Without a map the selection is still sent: all zero.
    link.protocol.sendMsg(4);
    EXPECT_EQ(link.written(18),
              (Bytes{0, 0, 0, 0x1F, 0, 0, 0, 0x0A, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The first CSYNCI, 0x15, starts one viewer for each of its bits (1, 4, 16), while the second,
// 0x2A, starts none.
TEST(ControlMessages, ReceivedMessagesAreExecuted)
{
    Link link;
    Bytes burst;
    for (const Bytes &f : {frame(0, 0, {2}), frame(1, 0, {4}), csyncrWire, frame(4, 0, areaBytes()),
                           frame(3, 0, {0x15}), frame(3, 0, {0x2A})})
        burst.insert(burst.end(), f.begin(), f.end());
    EXPECT_EQ(link.feed(burst), PS_OK);
    EXPECT_EQ(link.cc.calls,
              (std::vector<std::string>{"spawn 2", "close 4", "synchro", "area 40 60 60 40",
                                        "spawn 1", "spawn 4", "spawn 16"}));
}

// fallback sees only the viewer message; the unregistered control message 7 is consumed without
// being recorded or relayed.
TEST(ControlMessages, StreamStaysInStep)
{
    Link link;
    // A synchronisation request announcing 3 payload bytes, an unregistered control message and
    // a viewer message: each is consumed exactly, so the last message is still understood.
    const Bytes burst = concat({frame(2, 0, {9, 9, 9}), frame(7, 0, {1, 2, 3, 4, 5}),
                                frame(5, 4, {0xFF, 0x00}), frame(0, 0, {8})});
    EXPECT_EQ(link.feed(burst), PS_OK);
    EXPECT_EQ(link.cc.calls, (std::vector<std::string>{"synchro", "spawn 8"}));
    ASSERT_EQ(link.relayed.size(), 1u);
    EXPECT_EQ(link.relayed[0], (Bytes{0xFF, 0x00}));
}

// 0 has no bit set and 3 has two, so only 128 leads to a spawn.
TEST(ControlMessages, OnlySingleBitViewerIDsAreStarted)
{
    Link link;
    EXPECT_EQ(link.feed(concat({frame(0, 0, {0}), frame(0, 0, {3}), frame(0, 0, {128})})), PS_OK);
    EXPECT_EQ(link.cc.calls, (std::vector<std::string>{"spawn 128"}));
}

// Two separate feeds, so the second ID set arrives after the first has been executed and is
// ignored.
TEST(ControlMessages, OnlyTheFirstIDSetStartsViewers)
{
    Link link;
    EXPECT_EQ(link.feed(frame(3, 0, {0x15})), PS_OK);
    EXPECT_EQ(link.feed(frame(3, 0, {0x02})), PS_OK);
    EXPECT_EQ(link.cc.calls, (std::vector<std::string>{"spawn 1", "spawn 4", "spawn 16"}));
}

struct BadInput {
    const char *name;
    Bytes bytes;
};

class ControlMessageReadFailure : public ::testing::TestWithParam<BadInput> {};

// Closing the writer makes any read past the sent bytes fail, so each bad frame must yield
// PS_READ_ERROR before anything reaches the control centre.
TEST_P(ControlMessageReadFailure, IsALostLink)
{
    Link link;
    sendAll(link.tcp.b.get_handle(), GetParam().bytes);
    link.tcp.b.close_writer();
    EXPECT_EQ(link.protocol.processAllMsgs(0, &Link::fallback, &link), PS_READ_ERROR);
    EXPECT_TRUE(link.cc.calls.empty());
}

// The lambda turns each entry's name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    Table, ControlMessageReadFailure,
    ::testing::Values(BadInput{"VspwdTooLong", frame(0, 0, {1, 2})},
                      BadInput{"VkildEmpty", frame(1, 0, {})},
                      BadInput{"CsynciTooLong", frame(3, 0, {1, 0})},
                      BadInput{"AupdtSeven", frame(4, 0, {0, 1, 0, 2, 0, 3, 0})},
                      BadInput{"AupdtTruncated", Bytes{0, 0, 0, 0x1F, 0, 0, 0, 0x0A, 4, 0, 0, 1}},
                      BadInput{"CsyncrTruncated", Bytes{0, 0, 0, 0x1F, 0, 0, 0, 0x40, 2, 0, 1}},
                      BadInput{"ViewerMsgTruncated", Bytes{0, 0, 0, 0x1F, 0, 0, 0, 9, 0, 1, 7}},
                      BadInput{"HeaderTruncated", Bytes{0, 0, 0, 0x1F, 0}},
                      BadInput{"NegativeLength",
                               Bytes{0, 0, 0, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
                      BadInput{"HugeLength", Bytes{0, 0, 0, 0x1F, 0x7F, 0xFF, 0xFF, 0xFF, 0, 1}}),
    [](const ::testing::TestParamInfo<BadInput> &p) { return std::string(p.param.name); });

// unsigned char gives eight IDs, one bit each, handed out lowest first. deleteID returns 0 when it
// frees an ID and 2 when the ID is not in use. After 2 and 8 are freed, newID gives 2 first, then
// 8.
TEST(IDrep, GivesOutLowestFirstAndReusesFreedIDs)
{
    IDrep<unsigned char> ids;
    EXPECT_EQ(ids.space(), 8);
    unsigned char id = 0;
    std::vector<int> got;
    while (ids.newID(id) == 0)
        got.push_back(id);
    EXPECT_EQ(got, (std::vector<int>{1, 2, 4, 8, 16, 32, 64, 128}));
    EXPECT_EQ(*ids.bitvec(), 0xFF);
    EXPECT_EQ(ids.deleteID(2), 0);
    EXPECT_EQ(ids.deleteID(2), 2);
    EXPECT_EQ(ids.deleteID(8), 0);
    ASSERT_EQ(ids.newID(id), 0);
    EXPECT_EQ(id, 2);
    ASSERT_EQ(ids.newID(id), 0);
    EXPECT_EQ(id, 8);
}

// setID refuses with 1 when the ID overlaps one in use: 5 covers bits 1 and 4, both taken, so the
// vector stays 0x05 and the lowest free ID is 2.
TEST(IDrep, SetRefusesIDsInUse)
{
    IDrep<unsigned char> ids;
    EXPECT_EQ(ids.setID(1), 0);
    EXPECT_EQ(ids.setID(4), 0);
    EXPECT_EQ(ids.setID(4), 1);
    EXPECT_EQ(ids.setID(5), 1);
    EXPECT_EQ(*ids.bitvec(), 0x05);
    unsigned char id = 0;
    ASSERT_EQ(ids.newID(id), 0);
    EXPECT_EQ(id, 2);
}
