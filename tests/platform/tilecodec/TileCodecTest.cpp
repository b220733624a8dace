// Tile codec: lossless elevation round trips, texture round trips, corrupt and short streams.
#include "platform/tilecodec/TileCodec.h"
#include "platform/tilecodec/TileEncoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using tilecodec::Bytes;

// Samples are stored as s[i * h + j], with i running over the width. Example: i = 2, j = 3 gives
// 1000 + 74 - 33 + 6 = 1047. For 65x65 the values stay between 296 and 3374, well inside 16 bits.
std::vector<std::uint16_t> terrain(int w, int h)
{
    std::vector<std::uint16_t> s(static_cast<std::size_t>(w) * h);
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j)
            s[static_cast<std::size_t>(i) * h + j] =
                static_cast<std::uint16_t>(1000 + 37 * i - 11 * j + ((i * j) % 7));
    return s;
}

// Decodes a stream the way the viewer does; returns the codec's result.
int decodeElevation(int w, int h, int lo, int hi, const Bytes &stream, std::vector<float> &out)
{
    // The fifth argument is the number of levels, hi - lo + 1. For the full 0..65535 range that is
    // 65536.
    EwvCodec *c = new_ewv(w, h, static_cast<float>(lo), static_cast<float>(hi), hi - lo + 1);
    // -100 marks a missing handle. The failure table only checks for a negative result.
    if (!c)
        return -100;
    // Filled with -1 so that any sample the decoder leaves unwritten fails the comparison.
    out.assign(static_cast<std::size_t>(w) * h, -1.0f);
    int n = static_cast<int>(stream.size());
    const int rc = dec_ewv(c, stream.data(), &n, out.data(), 9, 1);
    // delete_ewv takes the handle's address and sets it to null, which the next line checks.
    delete_ewv(&c);
    EXPECT_EQ(c, nullptr);
    return rc;
}

TEST(ElevationCodec, LosslessRoundTripIncludingExtremes)
{
    // For 1x1, front and back are the same sample, so only 65535 is tested there. The larger sizes
    // carry both 0 and 65535.
    for (const auto &[w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{65, 65}}) {
        auto s = terrain(w, h);
        s.front() = 0;
        s.back() = 65535;
        const Bytes stream = tilecodec::encodeElevation(w, h, s.data());
        std::vector<float> out;
        ASSERT_EQ(decodeElevation(w, h, 0, 65535, stream, out), 0) << w << "x" << h;
        for (std::size_t k = 0; k < s.size(); ++k)
            ASSERT_EQ(out[k], static_cast<float>(s[k])) << k;
    }
}

TEST(ElevationCodec, DwvHeaderCarriesSizeAndRange)
{
    const auto s = terrain(4, 3);
    // The header is four big-endian 16-bit fields: width, height, lowest and highest value. The
    // compressed stream follows from byte 8.
    const Bytes dwv = tilecodec::makeDwv(4, 3, s.data());
    ASSERT_GT(dwv.size(), 8u);
    EXPECT_EQ(dwv[0] * 256 + dwv[1], 4);
    EXPECT_EQ(dwv[2] * 256 + dwv[3], 3);
    const int lo = dwv[4] * 256 + dwv[5];
    const int hi = dwv[6] * 256 + dwv[7];
    std::vector<float> out;
    const Bytes stream(dwv.begin() + 8, dwv.end());
    ASSERT_EQ(decodeElevation(4, 3, lo, hi, stream, out), 0);
    EXPECT_EQ(out[5], s[5]);
}

TEST(ElevationCodec, BadStreamsFail)
{
    const auto s = terrain(8, 8);
    const Bytes good = tilecodec::encodeElevation(8, 8, s.data());
    struct Row {
        const char *name;
        Bytes stream;
        int w, h, lo, hi;
    };
    Bytes flipped = good;
    flipped[flipped.size() / 2] ^= 0x55;
    // The 8x8 terrain peaks at 1000 + 37 * 7 = 1259, above the 1000 limit of out_of_range. A width
    // of 9 or 7 asks for 72 or 56 samples instead of the 64 encoded.
    const std::vector<Row> rows = {
        {"empty", {}, 8, 8, 0, 65535},
        {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2), 8, 8, 0, 65535},
        {"corrupt", flipped, 8, 8, 0, 65535},
        {"too_few_samples", good, 9, 8, 0, 65535},
        {"too_many_samples", good, 7, 8, 0, 65535},
        {"out_of_range", good, 8, 8, 0, 1000},
        {"not_zlib", Bytes(40, 0xab), 8, 8, 0, 65535},
    };
    for (const auto &r : rows) {
        std::vector<float> out;
        EXPECT_LT(decodeElevation(r.w, r.h, r.lo, r.hi, r.stream, out), 0) << r.name;
    }
}

TEST(ElevationCodec, UnusableParametersGiveNoHandle)
{
    // Rejected parameters: a zero width, a size beyond the sample bound, a reversed range, and a
    // level count of 7 where 0..10 needs 11.
    EXPECT_EQ(new_ewv(0, 5, 0, 10, 11), nullptr);
    EXPECT_EQ(new_ewv(65535, 65535, 0, 10, 11), nullptr); // beyond the sample bound
    EXPECT_EQ(new_ewv(5, 5, 10, 0, -9), nullptr);
    EXPECT_EQ(new_ewv(5, 5, 0, 10, 7), nullptr);
    EwvCodec *none = nullptr;
    // Deleting through a null handle must be accepted, and decoding with a null codec must fail.
    delete_ewv(&none);
    int n = 0;
    EXPECT_LT(dec_ewv(nullptr, nullptr, &n, nullptr, 9, 1), 0);
}

TEST(TextureCodec, RoundTripStaysClose)
{
    const int w = 32, h = 32;
    // A red gradient along x (0 to 248), a green gradient along y, and constant blue.
    std::vector<unsigned char> rgb(3 * w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = &rgb[3 * (y * w + x)];
            p[0] = static_cast<unsigned char>(x * 8);
            p[1] = static_cast<unsigned char>(y * 8);
            p[2] = 100;
        }
    const Bytes stream = tilecodec::encodeTexture(w, h, rgb.data(), 95);
    TwvCodec *c = new_twv(w, h);
    ASSERT_NE(c, nullptr);
    std::vector<unsigned char> out(rgb.size());
    int n = static_cast<int>(stream.size());
    EXPECT_EQ(dec_twv(c, stream.data(), &n, out.data(), 9, 1), 0);
    delete_twv(&c);
    EXPECT_EQ(c, nullptr);
    long worst = 0;
    for (std::size_t k = 0; k < rgb.size(); ++k)
        worst = std::max(worst, std::labs(long(out[k]) - long(rgb[k])));
    // The texture codec is lossy at quality 95, so each channel may differ from the input by at
    // most 16.
    EXPECT_LE(worst, 16);
}

TEST(TextureCodec, BadStreamsFail)
{
    std::vector<unsigned char> rgb(3 * 16 * 16, 200);
    const Bytes good = tilecodec::encodeTexture(16, 16, rgb.data());
    struct Row {
        const char *name;
        Bytes stream;
        int w, h;
    };
    const std::vector<Row> rows = {
        {"garbage", Bytes(100, 0x42), 16, 16},
        {"truncated", Bytes(good.begin(), good.begin() + good.size() / 2), 16, 16},
        {"header_only", Bytes(good.begin(), good.begin() + 20), 16, 16},
        {"wrong_size", good, 16, 8},
        {"empty", {}, 16, 16},
    };
    for (const auto &r : rows) {
        TwvCodec *c = new_twv(r.w, r.h);
        ASSERT_NE(c, nullptr);
        std::vector<unsigned char> out(3 * 16 * 16);
        int n = static_cast<int>(r.stream.size());
        EXPECT_LT(dec_twv(c, r.stream.data(), &n, out.data(), 9, 1), 0) << r.name;
        delete_twv(&c);
    }
    EXPECT_EQ(new_twv(0, 3), nullptr);
    EXPECT_EQ(new_twv(65535, 65535), nullptr);
}

TEST(TextureCodec, TwvHeader)
{
    std::vector<unsigned char> rgb(3 * 5 * 7, 9);
    const Bytes twv = tilecodec::makeTwv(5, 7, rgb.data());
    ASSERT_GT(twv.size(), 4u);
    // The texture header is width and height as big-endian 16-bit values.
    EXPECT_EQ(twv[0] * 256 + twv[1], 5);
    EXPECT_EQ(twv[2] * 256 + twv[3], 7);
}

} // namespace
