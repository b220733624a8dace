// Wire bytes of the message header, both directions, and refusal of impossible lengths.
#include "protocol/ControlProtocol.h"
#include "protocol/ViewerProtocol.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

using testsupport::Bytes;

namespace {

struct HeaderCase {
    const char *name;
    unsigned char msgID;
    unsigned char vID;
    int length;
    ChannelType channel;
    Bytes wireBytes;
};

// Each case gives the header fields and the 10 wire bytes: a 4-byte channel code (0x1E query, 0x1F
// data), a 4-byte big-endian length equal to the payload plus 2, then msgID and vID. For example
// 0x00ABCDEF + 2 = 0x00ABCDF1.
const HeaderCase headerCases[] = {
    {"query", 1, 0, 0, CHANNEL_QUERY, {0, 0, 0, 0x1E, 0, 0, 0, 0x02, 0x01, 0x00}},
    {"camera", 0, 0xFF, 26, CHANNEL_DATA, {0, 0, 0, 0x1F, 0, 0, 0, 0x1C, 0x00, 0xFF}},
    {"bigPayload",
     7,
     0x80,
     0x00ABCDEF,
     CHANNEL_DATA,
     {0, 0, 0, 0x1F, 0x00, 0xAB, 0xCD, 0xF1, 0x07, 0x80}},
    {"empty", 24, 3, 0, CHANNEL_DATA, {0, 0, 0, 0x1F, 0, 0, 0, 0x02, 0x18, 0x03}},
};

// Names a case in gtest output instead of dumping its bytes.
void PrintTo(const HeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class HeaderWire : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderWire, EncodesBigEndianWithLengthPlusTwo)
{
    const HeaderCase &c = GetParam();
    ViewerHeader h(c.msgID, c.vID, c.length, c.channel);
    Bytes out(HEADER_WIRE_SIZE);
    h.encode(out.data());
    EXPECT_EQ(out, c.wireBytes);
    EXPECT_EQ(h.length(), c.length) << "encoding must not change the held length";
}

TEST_P(HeaderWire, ReadsBackFromSocket)
{
    const HeaderCase &c = GetParam();
    testsupport::LocalPair pair;
    testsupport::sendAll(pair.a.get_handle(), c.wireBytes);
    // Starts from 99s so every field must be overwritten by the read.
    ViewerHeader h(99, 99, 99, CHANNEL_DATA);
    ASSERT_EQ(h.read(pair.b), 0);
    EXPECT_EQ(h.msgID(), c.msgID);
    EXPECT_EQ(h.vID(), c.vID);
    EXPECT_EQ(h.length(), c.length);
    EXPECT_EQ(h.channelType(), c.channel);
}

TEST_P(HeaderWire, WritesToSocket)
{
    const HeaderCase &c = GetParam();
    testsupport::TcpPair pair;
    // ControlHeader over TCP must produce the same bytes as ViewerHeader.
    ControlHeader h(c.msgID, c.vID, c.length, c.channel);
    ASSERT_EQ(h.write(pair.a), 0);
    EXPECT_EQ(testsupport::recvExactly(pair.b.get_handle(), HEADER_WIRE_SIZE), c.wireBytes);
    EXPECT_EQ(h.length(), c.length);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderWire, ::testing::ValuesIn(headerCases),
                         [](const auto &c) { return std::string(c.param.name); });

struct BadHeaderCase {
    const char *name;
    Bytes bytes;
};

// Each stream must be refused: too few bytes before end of stream, a wire length below 2 (1 and a
// negative value), and 0x7FFFFFFF, above the allowed payload bound.
const BadHeaderCase badHeaders[] = {
    {"short", {0, 0, 0, 0x1F, 0, 0}},
    {"empty", {}},
    {"wireLengthOne", {0, 0, 0, 0x1F, 0, 0, 0, 0x01, 0x00, 0x00}},
    {"wireLengthNegative", {0, 0, 0, 0x1F, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x00}},
    {"payloadBeyondBound", {0, 0, 0, 0x1F, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00}},
};

void PrintTo(const BadHeaderCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadHeader : public ::testing::TestWithParam<BadHeaderCase> {};

TEST_P(BadHeader, IsABrokenLink)
{
    testsupport::LocalPair pair;
    testsupport::sendAll(pair.a.get_handle(), GetParam().bytes);
    ::shutdown(pair.a.get_handle(), SHUT_WR);
    ViewerHeader h(0, 0, 0, CHANNEL_DATA);
    EXPECT_EQ(h.read(pair.b), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BadHeader, ::testing::ValuesIn(badHeaders),
                         [](const auto &c) { return std::string(c.param.name); });

TEST(MsgHeader, LargestAllowedPayloadIsAccepted)
{
    // The bound itself must round-trip: decode returns 0 and the length comes back unchanged.
    ViewerHeader h(0, 0, MAX_PAYLOAD_LENGTH, CHANNEL_DATA);
    Bytes out(HEADER_WIRE_SIZE);
    h.encode(out.data());
    ViewerHeader back(0, 0, 0, CHANNEL_DATA);
    EXPECT_EQ(back.decode(out.data()), 0);
    EXPECT_EQ(back.length(), MAX_PAYLOAD_LENGTH);
}

TEST(ByteOrder, FloatsTravelAsTheirBitPattern)
{
    unsigned char buf[4];
    wire::putF32(buf, 1.0f);
    // 1.0f travels as its IEEE 754 bits 0x3F800000 in big-endian order, and -2 as the 16-bit two's
    // complement FF FE.
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x3F, 0x80, 0x00, 0x00}));
    EXPECT_FLOAT_EQ(wire::getF32(buf), 1.0f);
    wire::putI16(buf, -2);
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{0xFF, 0xFE}));
    EXPECT_EQ(wire::getI16(buf), -2);
}

} // namespace
