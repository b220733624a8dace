// Elevation grids: layout, allocation, the tile reader and name handling.
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/URLDEM.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// An elevation tile body: N, four unused bytes, then the samples in file order.
Bytes tileBody(std::uint32_t n, const std::vector<unsigned> &samples)
{
    // Layout: N as a big-endian 32-bit value, then four filler bytes the reader skips, then N*N
    // two-byte samples. For N = 2 that is 8 + 8 = 16 bytes.
    Bytes b = {static_cast<unsigned char>(n >> 24),
               static_cast<unsigned char>(n >> 16),
               static_cast<unsigned char>(n >> 8),
               static_cast<unsigned char>(n),
               0xde,
               0xad,
               0xbe,
               0xef};
    // Each sample is written high byte first.
    for (unsigned s : samples) {
        b.push_back(static_cast<unsigned char>(s >> 8));
        b.push_back(static_cast<unsigned char>(s & 0xff));
    }
    return b;
}

// File sample j of profile i lands at row N-1-j and column N-1-i. Sample 2 is profile 0, j = 1, so
// it lands at (0,1).
TEST(DEMTest, TwoByTwoTileIsStoredWithAxesSwapped)
{
    DEM dem("tile");
    const Bytes body = tileBody(2, {1, 2, 3, 4});
    ASSERT_EQ(0, dem.readTile(body.data(), body.size()));
    ASSERT_EQ(2, dem.getSize());
    EXPECT_EQ(1.0f, dem(1, 1));
    EXPECT_EQ(2.0f, dem(0, 1));
    EXPECT_EQ(3.0f, dem(1, 0));
    EXPECT_EQ(4.0f, dem(0, 0));
}

TEST(DEMTest, SamplesAreUnsignedBigEndian)
{
    DEM dem("tile");
    // 0x8001 reads as 32769, not a negative number, so samples are not sign-extended.
    const Bytes body = tileBody(2, {0xffff, 0x0100, 0x00ff, 0x8001});
    ASSERT_EQ(0, dem.readTile(body.data(), body.size()));
    EXPECT_EQ(65535.0f, dem(1, 1));
    EXPECT_EQ(256.0f, dem(0, 1));
    EXPECT_EQ(255.0f, dem(1, 0));
    EXPECT_EQ(32769.0f, dem(0, 0));
}

TEST(DEMTest, ThreeByThreeTileFollowsTheProfileOrder)
{
    // File profile i runs south to north at grid column N-1-i.
    DEM dem("tile");
    const Bytes body = tileBody(3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_EQ(0, dem.readTile(body.data(), body.size()));
    const float expected[3][3] = {{9, 6, 3}, {8, 5, 2}, {7, 4, 1}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(expected[r][c], dem(r, c)) << r << "," << c;
}

struct BadTile {
    const char *name;
    Bytes body;
};

TEST(DEMTest, MalformedBodiesFailWithoutTouchingTheGrid)
{
    // A valid 3 x 3 body is 8 + 18 = 26 bytes; the rows below are cut from it.
    const Bytes good = tileBody(3, std::vector<unsigned>(9, 7));
    Bytes oneShort(good.begin(), good.end() - 1);
    Bytes headerOnly(good.begin(), good.begin() + 8);
    // Rows cover an empty body, a body shorter than the 8-byte header, a header without samples, a
    // body one byte short, and N outside the accepted range. 0x10000 squared is 2^32, which is 0
    // in 32 bits, so the size check cannot rest on N*N alone.
    const BadTile rows[] = {
        {"empty", {}},
        {"short header", {0, 0, 0, 2, 0, 0}},
        {"header only", headerOnly},
        {"last byte missing", oneShort},
        {"N = 0", tileBody(0, {})},
        {"N = 1", tileBody(1, {5})},
        {"N beyond the limit", tileBody(DEM::maxSize + 1, {1, 2, 3, 4})},
        {"huge N", tileBody(0xffffffffu, {1, 2, 3, 4})},
        {"N whose square wraps", tileBody(0x10000u, {1, 2, 3, 4})},
    };
    // Each row starts from a loaded 2 x 2 grid, so a failure must leave size 2 and (0,0) = 4.
    for (const BadTile &row : rows) {
        DEM dem("tile");
        const Bytes original = tileBody(2, {1, 2, 3, 4});
        ASSERT_EQ(0, dem.readTile(original.data(), original.size()));
        EXPECT_EQ(1, dem.readTile(row.body.data(), row.body.size())) << row.name;
        EXPECT_EQ(2, dem.getSize()) << row.name;
        EXPECT_EQ(4.0f, dem(0, 0)) << row.name;
    }
    DEM dem("tile");
    EXPECT_EQ(1, dem.readTile(nullptr, 0));
    EXPECT_EQ(nullptr, dem.getData());
}

TEST(DEMTest, TrailingBytesAfterTheSamplesAreIgnored)
{
    Bytes body = tileBody(2, {1, 2, 3, 4});
    body.push_back(0x12);
    body.push_back(0x34);
    DEM dem("tile");
    ASSERT_EQ(0, dem.readTile(body.data(), body.size()));
    EXPECT_EQ(1.0f, dem(1, 1));
}

// allocMem makes each row pointer point into one block of N*N floats; freeMem clears the grid, and
// calling it twice is allowed.
TEST(DEMTest, GridRowsPointIntoOneBlock)
{
    DEM dem("grid");
    dem.setSize(5);
    dem.allocMem();
    float **data = dem.getData();
    ASSERT_NE(nullptr, data);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(data[0] + i * 5, data[i]);
    dem.freeMem();
    EXPECT_EQ(nullptr, dem.getData());
    dem.freeMem();
}

TEST(DEMTest, CopyConstructorCopiesSamples)
{
    // The grid is one block, so grid[0][i] for i < 9 fills all three rows.
    float **grid = DEM::allocGrid(3);
    for (int i = 0; i < 9; ++i)
        grid[0][i] = static_cast<float>(i * 10);
    DEM copy(grid, 3);
    // The change made after copying is not seen: (1,1) stays index 4 = 40 and (2,2) stays index 8
    // = 80.
    grid[1][1] = -1;
    EXPECT_EQ(3, copy.getSize());
    EXPECT_EQ(40.0f, copy(1, 1));
    EXPECT_EQ(80.0f, copy(2, 2));
    EXPECT_NE(grid, copy.getData());
    DEM::freeGrid(grid);
}

TEST(DEMTest, SetDataAdoptsAGrid)
{
    DEM dem("grid");
    dem.setSize(2);
    dem.allocMem();
    float **grid = DEM::allocGrid(2);
    grid[1][0] = 9;
    // The DEM takes the given pointer as its own grid instead of copying it.
    dem.setData(grid);
    EXPECT_EQ(grid, dem.getData());
    EXPECT_EQ(9.0f, dem(1, 0));
}

TEST(DEMTest, BaseReadDoesNothing)
{
    DEM dem("grid");
    // The base read returns 0 without loading anything.
    EXPECT_EQ(0, dem.read());
    EXPECT_EQ(nullptr, dem.getData());
}

TEST(DEMTest, NamesUpTo255CharactersAreKept)
{
    const std::string longest(255, 'a');
    DEM dem(longest.c_str());
    EXPECT_EQ(longest, dem.getName());
}

TEST(DEMTest, OverlongNamesAreRefused)
{
    // The name is over 255 characters, so it is refused: getName is empty, read fails and no grid
    // is made.
    const std::string tooLong = "http://host/" + std::string(300, 'x') + ".dem";
    URLDEM dem(tooLong.c_str());
    EXPECT_STREQ("", dem.getName());
    EXPECT_EQ(1, dem.read());
    EXPECT_EQ(nullptr, dem.getData());
}

TEST(DEMTest, URLDEMTakesAFetchedBody)
{
    URLDEM dem("http://server/DEM/15/71:0:0,42:30:0.dem");
    const Bytes body = tileBody(2, {1, 2, 3, 4});
    // takeBody parses the same layout as readTile.
    ASSERT_EQ(0, dem.takeBody(body.data(), body.size()));
    EXPECT_EQ(4.0f, dem(0, 0));
    // Two bytes short means one sample is missing, so the body is refused.
    const Bytes truncated(body.begin(), body.end() - 2);
    EXPECT_EQ(1, dem.takeBody(truncated.data(), truncated.size()));
}

// A tile the viewer cannot take is drawn flat; the user learns which tile and why.
TEST(DEMTest, RefusedBodiesAreNamedOnStandardError)
{
    const char *tile = "http://server/DEM/15/71:0:0,42:30:0.dem";
    Bytes huge = tileBody(2, {1, 2, 3, 4});
    huge[2] = 0x09; // N = 2402
    huge[3] = 0x62;
    Bytes one = tileBody(2, {1, 2, 3, 4});
    // N = 1, with four samples still present.
    one[3] = 1;
    const Bytes body = tileBody(2, {1, 2, 3, 4});
    const struct {
        const char *name;
        Bytes bytes;
        const char *why;
    } rows[] = {
        {"over 2401 a side", huge, "2402 samples a side, outside 2..2401"},
        {"one sample a side", one, "1 samples a side, outside 2..2401"},
        {"truncated", Bytes(body.begin(), body.end() - 1), "shorter than 2 x 2 samples"},
        {"no header", Bytes(body.begin(), body.begin() + 5), "too short"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        URLDEM dem(tile);
        // Each refusal must write the tile's name, the reason and "shown flat" to standard error,
        // and must leave no grid.
        testing::internal::CaptureStderr();
        EXPECT_EQ(1, dem.takeBody(row.bytes.data(), row.bytes.size()));
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(tile), std::string::npos) << said;
        EXPECT_NE(said.find(row.why), std::string::npos) << said;
        EXPECT_NE(said.find("shown flat"), std::string::npos) << said;
        EXPECT_EQ(nullptr, dem.getData());
    }
}

} // namespace
