// Elevation tiles fetched from a real data server: plain and compressed tiles, missing tiles.
#include "viewer/terrain/URLDEM.h"

#include "platform/tilecodec/TileEncoder.h"
#include "tests/viewer/net/NetTestSupport.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using nettest::DataServer;
using nettest::ScopedCache;

// A plain elevation tile: N, four unused bytes, samples in file order.
std::string plainTile(std::uint32_t n, const std::vector<std::uint16_t> &samples)
{
    // Big-endian throughout: n = 2 gives the bytes 0, 0, 0, 2, and a sample of 258 gives 1, 2.
    std::string b;
    for (int shift = 24; shift >= 0; shift -= 8)
        b += static_cast<char>((n >> shift) & 0xff);
    b += std::string(4, '\0');
    for (std::uint16_t s : samples) {
        b += static_cast<char>(s >> 8);
        b += static_cast<char>(s & 0xff);
    }
    return b;
}

// The temporary tree and its server are shared by the whole suite, while each test gets its own
// ScopedCache.
class URLDEMFetch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        root = new testsupport::TempDir;
        ::mkdir(root->file("DEM").c_str(), 0755);
        ::mkdir(root->file("DEM/15").c_str(), 0755);
        testsupport::writeFile(root->file("DEM/15/79:30:0,44:15:0.dem"),
                               plainTile(2, {1, 2, 3, 4}));
        // The compressed form holds the profiles as rows: W profiles of H samples.
        const std::vector<std::uint16_t> samples = {10, 20, 30, 40};
        const auto dwv = tilecodec::makeDwv(2, 2, samples.data());
        testsupport::writeFile(root->file("DEM/15/79:15:0,44:15:0.dwv"),
                               std::string(dwv.begin(), dwv.end()));
        // A body that is no tile, for the malformed case.
        testsupport::writeFile(root->file("DEM/15/garbage.dem"), "not a tile");
        server = new DataServer(root->path());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete root;
    }
    // Stops each test at once if the server failed to start.
    void SetUp() override { ASSERT_TRUE(server->running()); }

    static testsupport::TempDir *root;
    static DataServer *server;
    ScopedCache cache;
};

testsupport::TempDir *URLDEMFetch::root = nullptr;
DataServer *URLDEMFetch::server = nullptr;

TEST_F(URLDEMFetch, PlainTileIsFetchedAndStoredWithAxesSwapped)
{
    URLDEM dem(server->url("/DEM/15/79:30:0,44:15:0.dem").c_str());
    // read returns 0 on success and 1 on failure.
    ASSERT_EQ(0, dem.read());
    ASSERT_EQ(2, dem.getSize());
    // File sample k lands at (1 - k % 2, 1 - k / 2): the first sample at (1, 1) and the last at
    // (0, 0).
    EXPECT_EQ(1.0f, dem(1, 1));
    EXPECT_EQ(2.0f, dem(0, 1));
    EXPECT_EQ(3.0f, dem(1, 0));
    EXPECT_EQ(4.0f, dem(0, 0));
}

TEST_F(URLDEMFetch, CompressedTileIsDecodedOnTheWay)
{
    URLDEM dem(server->url("/DEM/15/79:15:0,44:15:0.dwv").c_str());
    ASSERT_EQ(0, dem.read());
    ASSERT_EQ(2, dem.getSize());
    // The decoded tile lands in the same layout as the plain one.
    EXPECT_EQ(10.0f, dem(1, 1));
    EXPECT_EQ(20.0f, dem(0, 1));
    EXPECT_EQ(30.0f, dem(1, 0));
    EXPECT_EQ(40.0f, dem(0, 0));
}

TEST_F(URLDEMFetch, SecondReadComesFromTheCache)
{
    const std::string url = server->url("/DEM/15/79:30:0,44:15:0.dem");
    URLDEM first(url.c_str());
    ASSERT_EQ(0, first.read());
    // With the server's copy gone, only the cache can answer.
    const std::string path = root->file("DEM/15/79:30:0,44:15:0.dem");
    const std::string saved = testsupport::readFile(path);
    ASSERT_EQ(0, ::unlink(path.c_str()));
    URLDEM second(url.c_str());
    const int result = second.read();
    // The server's copy is restored before the result is checked, so later tests still find it
    // even if this read failed.
    testsupport::writeFile(path, saved);
    ASSERT_EQ(0, result);
    EXPECT_EQ(4.0f, second(0, 0));
}

struct Unavailable {
    const char *name;
    std::string url;
};

TEST_F(URLDEMFetch, UnavailableTilesFailWithoutAGrid)
{
    // Each row fails in its own way: no such file, a body that cannot be parsed, a path without a
    // scheme, and a port with nothing listening.
    const Unavailable rows[] = {
        {"missing tile", server->url("/DEM/15/70:0:0,40:0:0.dem")},
        {"malformed body", server->url("/DEM/15/garbage.dem")},
        {"not a URL", "DEM/15/79:30:0,44:15:0.dem"},
        {"refused connection", "http://127.0.0.1:" + std::to_string(testsupport::freeTcpPort()) +
                                   "/DEM/15/79:30:0,44:15:0.dem"},
    };
    for (const Unavailable &row : rows) {
        URLDEM dem(row.url.c_str());
        EXPECT_EQ(1, dem.read()) << row.name;
        // A failed read leaves no grid behind.
        EXPECT_EQ(nullptr, dem.getData()) << row.name;
    }
}

} // namespace
