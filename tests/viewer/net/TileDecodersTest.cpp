// Tile decoding: PPM, texture orientation, elevation and texture tiles, malformed bodies.
#include "viewer/net/TileDecoders.h"

#include "platform/tilecodec/TileEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// Runs a decoder on body; returns its code and fills out (empty when it made nothing).
template <class F> int run(F decoder, const Bytes &body, Bytes &out)
{
    // These values stay put if the decoder allocates nothing, which leaves out empty.
    unsigned char *data = nullptr;
    int length = -1;
    const int rc = decoder(body.data(), static_cast<int>(body.size()), &data, &length);
    out.clear();
    if (data) {
        out.assign(data, data + length);
        // The decoder's buffer is released with free, so decoders must hand out malloc memory.
        std::free(data);
    }
    return rc;
}

struct KindRow {
    const char *url;
    tiledecode::BodyKind kind;
};

// The one test of what a URL's body becomes, shared by the fetcher and its users.
TEST(BodyKind, ThreeCharactersAfterTheLastDot)
{
    using tiledecode::BodyKind;
    // Only the text after the last dot matters, and only its first three characters. Hence "ppmx"
    // counts as PPM, "pp" and "rgb" are plain, and a null URL is plain too.
    const KindRow rows[] = {
        {"http://h:80/Textures/SAT/15/79:0:0,44:30:0.ppm", BodyKind::PPM},
        {"http://h:80/t.twv", BodyKind::TWV},
        {"http://h:80/DEM/15/a.dwv", BodyKind::DWV},
        {"http://h:80/t.ppmx", BodyKind::PPM}, // only three characters are compared
        {"http://h:80/t.pp", BodyKind::PLAIN},
        {"http://h:80/t.rgb", BodyKind::PLAIN},
        {"no dot at all", BodyKind::PLAIN},
        {"", BodyKind::PLAIN},
        {nullptr, BodyKind::PLAIN},
    };
    for (const KindRow &row : rows) {
        EXPECT_EQ(tiledecode::bodyKind(row.url), row.kind) << (row.url ? row.url : "(null)");
        // In this table, isDecodedTexture holds exactly for PPM and TWV; DWV is decoded but is not
        // a texture.
        EXPECT_EQ(tiledecode::isDecodedTexture(row.url),
                  row.kind == BodyKind::PPM || row.kind == BodyKind::TWV)
            << (row.url ? row.url : "(null)");
    }
}

int transform(const Bytes &body, int keep, Bytes &out)
{
    // keep = 0 transposes the pixels and keep = 1 returns them unchanged, as the tests below
    // check.
    return run([keep](const unsigned char *b, int n, unsigned char **o,
                      int *ol) { return tiledecode::transformTex(b, n, keep, o, ol); },
               body, out);
}

// Four RGB pixels, enough for a 2x2 image.
const Bytes twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

TEST(ProcessPPM, ExampleWithComment)
{
    Bytes body = bytesOf("P6\n# c\n2 2\n255\n");
    body.insert(body.end(), twelve.begin(), twelve.end());
    Bytes out;
    // The decoded form is a two-byte big-endian side (0, 2) followed by the pixels as they were.
    // The comment line is skipped.
    ASSERT_EQ(run(tiledecode::processPPM, body, out), 0);
    Bytes expected = {0, 2};
    expected.insert(expected.end(), twelve.begin(), twelve.end());
    EXPECT_EQ(out, expected);

    Bytes transposed;
    ASSERT_EQ(transform(out, 0, transposed), 0);
    // Pixels 0, 1, 2, 3 become 0, 2, 1, 3.
    EXPECT_EQ(transposed, (Bytes{0, 2, 1, 2, 3, 7, 8, 9, 4, 5, 6, 10, 11, 12}));
    Bytes kept;
    // keep = 1 leaves the decoded bytes exactly as they were.
    ASSERT_EQ(transform(out, 1, kept), 0);
    EXPECT_EQ(kept, expected);
}

struct BadPPM {
    const char *name;
    std::string body;
};

class ProcessPPMRejects : public ::testing::TestWithParam<BadPPM> {};

TEST_P(ProcessPPMRejects, WithoutReadingPastTheBody)
{
    // An exact-size heap copy lets the address sanitizer catch any read past the end.
    const std::string &s = GetParam().body;
    auto *body = static_cast<unsigned char *>(std::malloc(s.size() + 1));
    std::copy(s.begin(), s.end(), body);
    unsigned char *out = nullptr;
    int length = 0;
    // Every malformed body gives code 6 and no output buffer.
    EXPECT_EQ(tiledecode::processPPM(body, static_cast<int>(s.size()), &out, &length), 6);
    EXPECT_EQ(out, nullptr);
    std::free(body);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessPPMRejects,
    ::testing::Values(BadPPM{"empty", ""}, BadPPM{"magic_only", "P6\n"},
                      BadPPM{"comment_without_end", "P6\n# never ends"},
                      BadPPM{"no_width", "P6\n x 2\n255\n"}, BadPPM{"no_blank", "P6\n2\n2\n255\n"},
                      BadPPM{"no_height_end", "P6\n2 2"}, BadPPM{"no_maxval_end", "P6\n2 2\n255"},
                      BadPPM{"pixels_missing", "P6\n2 2\n255\n" + std::string(11, 'x')},
                      BadPPM{"huge_dimensions", "P6\n99999 99999\n255\nxyz"},
                      BadPPM{"overlong_number", "P6\n99999999999999999999 1\n255\nx"},
                      BadPPM{"zero_size", "P6\n0 0\n255\n"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(TransformTex, SideOneIsUnchanged)
{
    // A single pixel is its own transpose.
    const Bytes body = {0, 1, 7, 8, 9};
    Bytes out;
    ASSERT_EQ(transform(body, 0, out), 0);
    EXPECT_EQ(out, body);
}

TEST(TransformTex, ThreeByThreeTransposes)
{
    Bytes body = {0, 3};
    // Pixel p is stored with red value p, in row-major order.
    for (int p = 0; p < 9; ++p)
        body.insert(body.end(), {static_cast<unsigned char>(p), 0, 0});
    Bytes out;
    ASSERT_EQ(transform(body, 0, out), 0);
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(out[2 + 3 * (k * 3 + i)], i * 3 + k);
}

TEST(TransformTex, BodyNotHoldingSTimesSPixelsIsRefused)
{
    Bytes out;
    // Side 2 needs 2 + 3*2*2 = 14 bytes. Five bytes is too short, and one byte has no complete
    // header.
    EXPECT_EQ(transform(Bytes{0, 2, 1, 2, 3}, 0, out), 6); // truncated
    EXPECT_EQ(transform(Bytes{0}, 0, out), 6);
    Bytes nonSquare = {0, 2};
    // This gives 20 bytes, while side 2 calls for 14, so the length does not match S×S pixels.
    nonSquare.resize(2 + 3 * 2 * 3); // 3 x 2 pixels recorded as S = 2
    EXPECT_EQ(transform(nonSquare, 0, out), 6);
    EXPECT_TRUE(out.empty());
}

TEST(DemFromSamples, TruncatesTowardZero)
{
    const float samples[] = {1.9f, 2.0f, 300.7f, 65535.0f};
    unsigned char *out = nullptr;
    int length = 0;
    // The output is an 8-byte header, whose first four bytes are checked as 0, 0, 0, 2, followed
    // by big-endian 16-bit samples: 2 × 2 samples give 8 + 2*4 = 16 bytes.
    ASSERT_EQ(tiledecode::demFromSamples(2, 2, samples, &out, &length), 0);
    ASSERT_EQ(length, 16);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 2}));
    // 1.9 becomes 1 and 2.0 becomes 2. 300.7 becomes 300 = 0x012C, written as 1, 44. 65535 is
    // written as 255, 255.
    EXPECT_EQ(Bytes(out + 8, out + 16), (Bytes{0, 1, 0, 2, 1, 44, 255, 255}));
    std::free(out);
}

TEST(DemFromSamples, OutOfRangeValuesAreClamped)
{
    const float samples[] = {-5.0f, 70000.0f, -0.5f, 65535.9f};
    unsigned char *out = nullptr;
    int length = 0;
    ASSERT_EQ(tiledecode::demFromSamples(2, 2, samples, &out, &length), 0);
    // -5 and -0.5 become 0, while 70000 and 65535.9 become 65535.
    EXPECT_EQ(Bytes(out + 8, out + 16), (Bytes{0, 0, 255, 255, 0, 0, 255, 255}));
    std::free(out);
}

TEST(UncompressDEM, RoundTripGivesTheElevationTileLayout)
{
    const std::vector<std::uint16_t> samples = {1, 2, 300, 65535, 7, 8, 9, 10, 11};
    // A 3x3 tile round-trips exactly, including the extreme value 65535. The output holds 8 + 2*9
    // = 26 bytes.
    const Bytes dwv = tilecodec::makeDwv(3, 3, samples.data());
    Bytes out;
    ASSERT_EQ(run(tiledecode::uncompressDEM, dwv, out), 0);
    ASSERT_EQ(out.size(), 8u + 2 * 9);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 0, 3}));
    for (std::size_t k = 0; k < samples.size(); ++k)
        EXPECT_EQ(out[8 + 2 * k] * 256 + out[9 + 2 * k], samples[k]);
}

// Every malformed tile gives code 6 and no buffer.
TEST(UncompressDEM, MalformedTilesAreRefused)
{
    const std::vector<std::uint16_t> samples(16, 5);
    const Bytes dwv = tilecodec::makeDwv(4, 4, samples.data());
    // The leading 0xff bytes announce dimensions far beyond anything the short body could hold.
    Bytes hugeHeader = {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 10, 1, 2, 3};
    Bytes inverted = dwv;
    inverted[4] = 0xff; // smallest above largest
    const std::vector<std::pair<const char *, Bytes>> rows = {
        {"empty", {}},
        {"short_header", Bytes(dwv.begin(), dwv.begin() + 7)},
        {"header_only", Bytes(dwv.begin(), dwv.begin() + 8)},
        {"truncated_stream", Bytes(dwv.begin(), dwv.end() - 3)},
        {"huge_dimensions", hugeHeader},
        // 4096 x 4096 samples announced, a two-byte stream: no deflate stream holds them.
        {"stream_too_short_for_its_samples", Bytes{0x10, 0, 0x10, 0, 0, 0, 0, 10, 0x78, 0x9c}},
        {"zero_width", Bytes{0, 0, 0, 4, 0, 0, 0, 1, 1}},
        {"inverted_range", inverted},
    };
    for (const auto &[name, body] : rows) {
        Bytes out;
        EXPECT_EQ(run(tiledecode::uncompressDEM, body, out), 6) << name;
        EXPECT_TRUE(out.empty()) << name;
    }
}

// The codec is lossy, so each byte only has to come within 4 of 60. The output holds a two-byte
// side (0, 8) and 3*64 pixel bytes.
TEST(UncompressTex, RoundTripGivesSideAndPixels)
{
    std::vector<unsigned char> rgb(3 * 8 * 8, 60);
    const Bytes twv = tilecodec::makeTwv(8, 8, rgb.data());
    Bytes out;
    ASSERT_EQ(run(tiledecode::uncompressTex, twv, out), 0);
    ASSERT_EQ(out.size(), 2u + 3 * 64);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 8);
    for (std::size_t k = 2; k < out.size(); ++k)
        ASSERT_NEAR(out[k], 60, 4) << k;
}

// The header announces a 4x4 image but the data is junk. The decoder still returns a full grey 4x4
// image (2 + 48 bytes of 128) together with code 6, so the caller gets a usable texture.
TEST(UncompressTex, CodecFailureGivesGreyImageAndCode6)
{
    Bytes body = {0, 4, 0, 4};
    body.insert(body.end(), 50, 0x17);
    Bytes out;
    EXPECT_EQ(run(tiledecode::uncompressTex, body, out), 6);
    ASSERT_EQ(out.size(), 2u + 3 * 16);
    EXPECT_EQ(out[1], 4);
    for (std::size_t k = 2; k < out.size(); ++k)
        ASSERT_EQ(out[k], 128);
}

TEST(UncompressTex, HeaderThatCannotBeReadGivesNothing)
{
    // Bodies that are too short, or whose header cannot be used, give code 6 with no image at all,
    // unlike a codec failure.
    for (const Bytes &body :
         {Bytes{}, Bytes{0, 4, 0}, Bytes{0, 0, 0, 4, 1}, Bytes{255, 255, 255, 255, 1}}) {
        Bytes out;
        EXPECT_EQ(run(tiledecode::uncompressTex, body, out), 6);
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
