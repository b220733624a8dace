// Wire layouts of the simulation messages: payload bytes per ID, malformed payloads, and the
// read, write and set operations of their base over a real socket pair.
#include "protocol/SimEngMessage.h"
#include "protocol/SimPayload.h"
#include "protocol/ViewerProtocol.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using testsupport::Bytes;

// Stands in for the viewer: only its own ID matters to the handlers.
class SoXtWebViewer {
public:
    // Tests expect a message framed for 255 (the second argument of testsupport::frame) to count
    // as addressed to this viewer and one framed for 5 not to, so this ID must stay distinct from
    // 5.
    unsigned char ownVID = 2;
};

unsigned char viewerOwnVID(const SoXtWebViewer *viewer)
{
    return viewer->ownVID;
}

namespace {

// 1.5 and -71.5 as big-endian IEEE doubles.
const Bytes D1_5 = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
const Bytes DM71_5 = {0xC0, 0x51, 0xE0, 0, 0, 0, 0, 0};
// The rows below pair this with the value 60.0 and D0 with 0.0.
const Bytes D60 = {0x40, 0x4E, 0, 0, 0, 0, 0, 0};
const Bytes D0 = {0, 0, 0, 0, 0, 0, 0, 0};

// Joins the parts in order, so a row can write a payload as its leading bytes (optional class
// byte, name, NUL) followed by whole eight-byte doubles.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One message ID with the arguments given to the encoder and the exact payload it must produce;
// values holds at most five doubles because the test copies them into a five-slot array.
struct WireRow {
    const char *what;
    unsigned char id;
    unsigned char kind;
    std::string name;
    std::vector<double> values;
    Bytes bytes;
};

// Layouts differ by ID: ground, airborne, update and class rows start with a class byte, while
// motion, show, hide and follow do not, and pause and resume have no payload. For example, the
// ground row is 1 class byte + "R1\0" + two doubles = 4 + 16 = 20 bytes.
const WireRow wireRows[] = {
    {"ground object", MSG_NGRND, 2, "R1", {-71.5, 1.5}, cat({{2, 'R', '1', 0}, DM71_5, D1_5})},
    {"airborne object", MSG_NAIRB, 1, "F1", {}, {1, 'F', '1', 0}},
    {"position update",
     MSG_ABUPD,
     0,
     "F1",
     {1.5, -71.5, 0.0},
     cat({{0, 'F', '1', 0}, D1_5, DM71_5, D0})},
    {"motion without class byte",
     MSG_ABMOVE,
     9,
     "F1",
     {1.5, 1.5, -71.5, -71.5, 60.0},
     cat({{'F', '1', 0}, D1_5, D1_5, DM71_5, DM71_5, D60})},
    {"show", MSG_SHOW, 0, "F1", {}, {'F', '1', 0}},
    {"hide", MSG_HIDE, 0, "F1", {}, {'F', '1', 0}},
    {"pause", MSG_PAUSE, 0, "", {}, {}},
    {"resume", MSG_RESUME, 0, "", {}, {}},
    {"class update", MSG_CSUPD, 2, "UFO 7", {}, {2, 'U', 'F', 'O', ' ', '7', 0}},
    {"follow", MSG_FOLLOW, 0, "F1", {}, {'F', '1', 0}},
};

TEST(SimWire, EncodesAndDecodesEveryLayout)
{
    for (const WireRow &row : wireRows) {
        SCOPED_TRACE(row.what);
        // The encoder always gets five doubles; slots a row does not list stay zero.
        double values[5] = {0, 0, 0, 0, 0};
        for (std::size_t i = 0; i < row.values.size(); ++i)
            values[i] = row.values[i];
        EXPECT_EQ(encodeSimPayload(row.id, row.kind, row.name, values), row.bytes);

        SimReport report;
        ASSERT_TRUE(decodeSimPayload(row.id, row.bytes.data(), row.bytes.size(), report));
        SimLayout layout;
        ASSERT_TRUE(simLayout(row.id, layout));
        // The kind is compared only for layouts that carry a class byte, so the motion row's 9 is
        // never written and never checked.
        if (layout.kind) {
            EXPECT_EQ(report.kind, row.kind);
        }
        EXPECT_EQ(std::string(report.name), row.name);
        for (std::size_t i = 0; i < row.values.size(); ++i)
            EXPECT_EQ(report.values[i], row.values[i]) << i;
    }
}

TEST(SimWire, ShowMessageForF1HasTheDocumentedBytes)
{
    // The show layout has no doubles, so no value array is passed.
    const Bytes payload = encodeSimPayload(MSG_SHOW, 0, "F1", nullptr);
    // The 13 expected bytes are the 10 framing bytes followed by the 3-byte payload "F1\0".
    EXPECT_EQ(
        testsupport::frame(MSG_SHOW, 255, payload),
        (Bytes{0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00, 0x05, 0x0E, 0xFF, 0x46, 0x31, 0x00}));
}

struct BadRow {
    const char *what;
    unsigned char id;
    Bytes bytes;
};

// Each row fails for its own reason. For example, an update needs 1 class byte + "A\0" + three
// doubles = 27 bytes but gets 1 + 2 + 16 + 1 = 20, seven short. Motion needs five doubles, and 9
// has no layout at all.
const BadRow badRows[] = {
    {"empty ground object", MSG_NGRND, {}},
    {"class byte only", MSG_NAIRB, {1}},
    {"name without NUL", MSG_SHOW, {'F', '1'}},
    {"name without NUL after class", MSG_CSUPD, {1, 'F'}},
    {"ground object one double short", MSG_NGRND, cat({{0, 'A', 0}, D1_5})},
    {"update seven bytes short", MSG_ABUPD, cat({{0, 'A', 0}, D1_5, D1_5, {0}})},
    {"motion four doubles", MSG_ABMOVE, cat({{'A', 0}, D1_5, D1_5, D1_5, D1_5})},
    {"not a simulation ID", 9, {'A', 0}},
};

TEST(SimWire, RefusesPayloadsTooShortForTheirFields)
{
    for (const BadRow &row : badRows) {
        SimReport report;
        EXPECT_FALSE(decodeSimPayload(row.id, row.bytes.data(), row.bytes.size(), report))
            << row.what;
    }
}

// Decoding stops after the last field, so the trailing 'x' and 'y' are ignored; pause and resume
// have no fields, so any payload decodes.
TEST(SimWire, IgnoresBytesAfterTheFieldsAndAPayloadOfPauseAndResume)
{
    SimReport report;
    const Bytes show = {'F', '1', 0, 'x', 'y'};
    ASSERT_TRUE(decodeSimPayload(MSG_SHOW, show.data(), show.size(), report));
    EXPECT_STREQ(report.name, "F1");
    const Bytes junk = {1, 2, 3};
    EXPECT_TRUE(decodeSimPayload(MSG_PAUSE, junk.data(), junk.size(), report));
    EXPECT_TRUE(decodeSimPayload(MSG_RESUME, junk.data(), junk.size(), report));
}

// A simulation message whose execute records what it saw.
class Probe : public SimEngMessage<ViewerHeader> {
public:
    // All reading, writing, decoding and addressing come from the base; the Probe only supplies
    // execute.
    Probe(SoXtWebViewer *v, unsigned char id) : SimEngMessage<ViewerHeader>(v, id) {}
    void execute() override { ++executed; }
    int executed = 0;
};

// link is a connected local socket pair; tests write on b and read on a.
class SimMessageIO : public ::testing::Test {
protected:
    // Reads one framed message from our end into probe.
    int readInto(Probe &probe, const Bytes &framed)
    {
        // The test runs on one thread, so the bytes must be sent before reading, or the read on a
        // would wait forever.
        testsupport::sendAll(link.b.get_handle(), framed);
        // The constructor arguments are placeholders that the read overwrites; a header failure
        // returns -1 so it cannot be confused with probe.read's own results.
        ViewerHeader header(0, 0, 0, CHANNEL_QUERY);
        if (header.read(link.a) != 0)
            return -1;
        return probe.read(link.a, header);
    }

    testsupport::LocalPair link;
    SoXtWebViewer viewer;
};

TEST_F(SimMessageIO, ReadKeepsThePayloadAndDecodesIt)
{
    Probe probe(&viewer, MSG_ABMOVE);
    const Bytes payload = cat({{'J', 'e', 't', 0}, D1_5, D1_5, DM71_5, DM71_5, D60});
    // The read keeps the whole payload, decodes it, sets valid, and sets addressed because the
    // frame targets 255.
    ASSERT_EQ(readInto(probe, testsupport::frame(MSG_ABMOVE, 255, payload)), 0);
    ASSERT_NE(probe.payload, nullptr);
    EXPECT_EQ(probe.payload->length(), payload.size());
    EXPECT_EQ(probe.valid, 1);
    EXPECT_EQ(probe.addressed, 1);
    EXPECT_STREQ(probe.report.name, "Jet");
    // The fifth double is the D60 field, which is 60.0.
    EXPECT_EQ(probe.report.values[4], 60.0);
    // The name lies inside the kept payload.
    EXPECT_EQ(probe.report.name, probe.payload->rd_ptr());
}

TEST_F(SimMessageIO, ReadOfAnotherViewersMessageIsNotAddressed)
{
    Probe probe(&viewer, MSG_SHOW);
    // The read still succeeds; only addressed tells the handler the message is for another viewer.
    ASSERT_EQ(readInto(probe, testsupport::frame(MSG_SHOW, 5, {'A', 0})), 0);
    EXPECT_EQ(probe.addressed, 0);
}

TEST_F(SimMessageIO, ShortPayloadIsReadButMarkedInvalid)
{
    Probe probe(&viewer, MSG_SHOW);
    // The read succeeds once the declared bytes arrive; a payload too short for its fields only
    // clears valid.
    ASSERT_EQ(readInto(probe, testsupport::frame(MSG_SHOW, 255, {'A', 'B'})), 0);
    EXPECT_EQ(probe.valid, 0);
}

TEST_F(SimMessageIO, IncompletePayloadFailsTheRead)
{
    Probe probe(&viewer, MSG_SHOW);
    // Two of the four declared payload bytes are dropped, and the shutdown gives the reader
    // end-of-file instead of leaving it blocked.
    Bytes framed = testsupport::frame(MSG_SHOW, 255, {'A', 'B', 'C', 0});
    framed.resize(framed.size() - 2);
    testsupport::sendAll(link.b.get_handle(), framed);
    ::shutdown(link.b.get_handle(), SHUT_WR);
    ViewerHeader header(0, 0, 0, CHANNEL_QUERY);
    ASSERT_EQ(header.read(link.a), 0);
    // The header is whole, so only the payload read fails, returning 1 and keeping no block.
    EXPECT_EQ(probe.read(link.a, header), 1);
    EXPECT_EQ(probe.payload, nullptr);
}

TEST_F(SimMessageIO, WriteWithoutPayloadSendsNothing)
{
    Probe probe(&viewer, MSG_FOLLOW);
    // With no payload set, write returns 2 and puts nothing on the socket.
    EXPECT_EQ(probe.write(link.a), 2);
    EXPECT_EQ(testsupport::pendingBytes(link.b.get_handle()), 0u);
}

TEST_F(SimMessageIO, SetKeepsAReferenceAndWriteSendsIt)
{
    Probe probe(&viewer, MSG_FOLLOW);
    // The write pointer advances by 3 so the block's length covers "F1" and its NUL.
    ACE_Message_Block *block = new ACE_Message_Block(3);
    std::memcpy(block->wr_ptr(), "F1", 3);
    block->wr_ptr(3);
    // set decodes at once, so the report already names F1 before anything is written.
    probe.set(block);
    block->release(); // the handler keeps its own reference
    EXPECT_STREQ(probe.report.name, "F1");
    ASSERT_EQ(probe.write(link.a), 0);
    // 10 framing bytes plus the 3-byte payload.
    EXPECT_EQ(testsupport::recvExactly(link.b.get_handle(), 13),
              testsupport::frame(MSG_FOLLOW, 255, {'F', '1', 0}));
}

} // namespace
