// The sample region generator: its files in the server layout, read back through the data
// server by the elevation reader, the texture decoders and a terrain chunk.
#include "tests/viewer/net/NetTestSupport.h"
#include "viewer/net/WebNode.h"
#include "viewer/terrain/SoChunk.h"
#include "viewer/terrain/SoTerrain.h"
#include "viewer/terrain/URLDEM.h"

#include "TestSupport.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoInfo.h>
#include <Inventor/nodes/SoSeparator.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using nettest::DataServer;
using nettest::ScopedCache;

// Runs mksample with the arguments; its exit status, or -1.
int runTool(const std::string &args)
{
    // The tool path is single-quoted for the shell, and all output is discarded, so only the exit
    // status reaches the caller.
    const std::string command =
        std::string("'") + GIS_BIN_DIR + "/mksample' " + args + " >/dev/null 2>&1";
    // std::system returns -1 when no shell could be run, and WIFEXITED is false when the tool died
    // by a signal. Both cases become -1, so a test expecting 0, 1 or 2 cannot pass by accident.
    const int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True only for an existing regular file; a failed stat or a directory of that name gives false.
bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Tiles of the 2 x 2 block at column 4, row 2 of the 12 x 10 map at 80 W, 45 N.
const char *const tiles[4] = {"79:0:0,44:30:0", "78:45:0,44:30:0", "79:0:0,44:15:0",
                              "78:45:0,44:15:0"};

// Runs the generator once for the whole suite and serves its output directory over HTTP. The root,
// server and tool status are shared by every test, so tests only read from them.
class SampleRegion : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SoDB::init();
        SoChunk::initClass();
        root = new testsupport::TempDir;
        // The status is stored rather than asserted here, and SetUp checks it, so a failed
        // generation fails each test instead of letting tests run against missing files.
        status = runTool("--region 4,2,2,2 --texture 64 --thumb 8 '" + root->path() + "'");
        // The server starts only after the tool has finished writing, and it serves the generated
        // root directory.
        server = new DataServer(root->path());
    }
    static void TearDownTestSuite()
    {
        // The server is deleted before the directory it serves.
        delete server;
        delete root;
    }
    void SetUp() override
    {
        // An ASSERT in SetUp stops the test body from running, so no test reads files from a
        // failed generation.
        ASSERT_EQ(0, status);
        ASSERT_TRUE(server->running());
    }

    // The read failure is recorded against the path, but the object is still returned; callers
    // assert on getSize before indexing.
    static std::unique_ptr<URLDEM> load(const std::string &path)
    {
        auto dem = std::make_unique<URLDEM>(server->url(path).c_str());
        EXPECT_EQ(0, dem->read()) << path;
        return dem;
    }

    static testsupport::TempDir *root;
    static DataServer *server;
    static int status;
    // A member rather than a static, so each test constructs its own ScopedCache and destroys it
    // at the end of that test.
    ScopedCache cache;
};

testsupport::TempDir *SampleRegion::root = nullptr;
DataServer *SampleRegion::server = nullptr;
// Stays -1 if the suite setup never ran the tool, which SetUp then reports as a failure.
int SampleRegion::status = -1;

TEST_F(SampleRegion, WritesTheServerLayout)
{
    // Tile names give the north-west corner as longitude,latitude in degrees:minutes:seconds. For
    // example, column 4 of a map starting at 80 W with 15-minute tiles is 80 - 4 × 15' = 79:0 W,
    // and row 2 below 45 N is 44:30 N, which gives tiles[0].
    for (const char *tile : tiles) {
        const std::string t(tile);
        EXPECT_TRUE(exists(root->file("DEM/15/" + t + ".dem"))) << t;
        EXPECT_TRUE(exists(root->file("DEM/15/" + t + ".dwv"))) << t;
        for (const char *layer : {"MAP", "SAT"}) {
            const std::string dir = root->file(std::string("Textures/") + layer + "/15/");
            EXPECT_TRUE(exists(dir + t + ".ppm")) << layer << " " << t;
            EXPECT_TRUE(exists(dir + t + ".twv")) << layer << " " << t;
            EXPECT_TRUE(exists(dir + "thumbs/" + t + ".ppm")) << layer << " " << t;
        }
    }
    // Thumbnails also for the ring around the block, for the aprons of its edge tiles.
    EXPECT_TRUE(exists(root->file("Textures/SAT/15/thumbs/79:15:0,44:45:0.ppm")));
    // One tile past the block's south-east corner: 78:45 plus 15 minutes east is 78:30, and 44:15
    // minus 15 minutes south is 44:0.
    EXPECT_TRUE(exists(root->file("Textures/MAP/15/thumbs/78:30:0,44:0:0.ppm")));
    // The west ring neighbour gets a thumbnail but no elevation tile.
    EXPECT_FALSE(exists(root->file("DEM/15/79:15:0,44:30:0.dem")));
    // The map covers the whole grid at 20 pixels a cell.
    const std::string map = testsupport::readFile(root->file("map.xpm"));
    EXPECT_EQ(0u, map.find("/* XPM */\n"));
    // The XPM values line begins with width and height: 12 × 20 = 240 and 10 × 20 = 200.
    EXPECT_NE(std::string::npos, map.find("\"240 200 ")) << map.substr(0, 60);
}

TEST_F(SampleRegion, ElevationTilesLoadPlainAndCompressed)
{
    const std::string tile = tiles[0];
    auto plain = load("/DEM/15/" + tile + ".dem");
    auto packed = load("/DEM/15/" + tile + ".dwv");
    // Both formats must report the same size before the loop indexes rows and columns 0..300.
    ASSERT_EQ(301, plain->getSize());
    ASSERT_EQ(301, packed->getSize());
    float lo = 1e9f, hi = -1e9f;
    for (int r = 0; r < 301; ++r) {
        for (int c = 0; c < 301; ++c) {
            // Exact equality: the compressed elevation must decode to the very same samples as the
            // plain file.
            ASSERT_EQ((*plain)(r, c), (*packed)(r, c)) << r << "," << c;
            lo = std::min(lo, (*plain)(r, c));
            hi = std::max(hi, (*plain)(r, c));
        }
    }
    // Real relief: lowland lakes at 150 m up to mountains, and not a flat tile.
    EXPECT_GE(lo, 150.0f);
    EXPECT_LE(hi, 2000.0f);
    EXPECT_GT(hi - lo, 20.0f);
}

TEST_F(SampleRegion, NeighbouringTilesShareTheirEdges)
{
    auto nw = load("/DEM/15/" + std::string(tiles[0]) + ".dem");
    auto ne = load("/DEM/15/" + std::string(tiles[1]) + ".dem");
    auto sw = load("/DEM/15/" + std::string(tiles[2]) + ".dem");
    // Columns run from east to west, rows from north to south.
    for (int i = 0; i < 301; ++i) {
        // Since columns run east to west, column 0 of the north-west tile is its east edge and
        // column 300 of the north-east tile is its west edge. Likewise row 300 of the north-west
        // tile and row 0 of the south-west tile lie on the same parallel.
        ASSERT_EQ((*nw)(i, 0), (*ne)(i, 300)) << "row " << i;
        ASSERT_EQ((*nw)(300, i), (*sw)(0, i)) << "column " << i;
    }
}

TEST_F(SampleRegion, TexturesDecodeToSquareImages)
{
    for (const char *layer : {"MAP", "SAT"}) {
        const std::string base = std::string("/Textures/") + layer + "/15/" + tiles[3];
        // With no callbacks, the results are read straight after construction, so both decoders
        // have already filled length and data.
        WebNode ppm(server->url(base + ".ppm").c_str(), nullptr, nullptr, 0);
        WebNode twv(server->url(base + ".twv").c_str(), nullptr, nullptr, 0);
        ASSERT_EQ(0u, ppm.errCode) << layer;
        ASSERT_EQ(0u, twv.errCode) << layer;
        // 3 × 64 × 64 + 2 = 12290: a two-byte header followed by RGB bytes. The header holds the
        // side 64 as 0, 64.
        ASSERT_EQ(3 * 64 * 64 + 2, ppm.length) << layer;
        ASSERT_EQ(ppm.length, twv.length) << layer;
        EXPECT_EQ(0, ppm.data[0]);
        EXPECT_EQ(64, ppm.data[1]);
        // The compressed layer is the same picture, up to JPEG's losses.
        long difference = 0;
        for (int k = 2; k < ppm.length; ++k)
            difference += std::abs(static_cast<int>(ppm.data[k]) - static_cast<int>(twv.data[k]));
        // The mean absolute difference per colour byte, leaving out the header, must stay below
        // 12.
        EXPECT_LT(difference / (ppm.length - 2), 12) << layer;
        WebNode thumb(
            server->url(std::string("/Textures/") + layer + "/15/thumbs/" + tiles[3] + ".ppm")
                .c_str(),
            nullptr, nullptr, 0);
        ASSERT_EQ(0u, thumb.errCode);
        // A thumbnail of 8 pixels gives 3 × 8 × 8 + 2 = 194 bytes.
        EXPECT_EQ(3 * 8 * 8 + 2, thumb.length);
    }
}

TEST_F(SampleRegion, ChunkBuildsItsTerrainFromTheSample)
{
    // The north-west tile of the block, with the block's bounds: north and west aprons.
    auto *chunk = new SoChunk(GeoPoint(79 * 3600, static_cast<int>(44.5 * 3600), 0), 15, 0.8f, 512,
                              5.0f, 1, 79.0f, 44.5f, 78.5f, 44.0f);
    chunk->ref();
    EXPECT_EQ(unsigned{SoChunk::NORTH | SoChunk::WEST}, chunk->getEdges());
    chunk->setDEM(server->url("/DEM/"), 1);
    SoTerrain *terrain = chunk->getTerrain();
    ASSERT_NE(nullptr, terrain);
    ASSERT_EQ(301, terrain->getSize());
    auto dem = load("/DEM/15/" + std::string(tiles[0]) + ".dem");
    float hi = 0;
    for (int r = 0; r < 301; ++r)
        for (int c = 0; c < 301; ++c)
            hi = std::max(hi, (*dem)(r, c));
    // The chunk's maximum height is the tile's highest sample divided by the zScale of 5 passed to
    // the constructor.
    EXPECT_FLOAT_EQ(hi / 5.0f, chunk->getMaxHeight());
    // One texture-coordinate plane, plus a slot and apron pair for each of north, west and
    // north-west.
    EXPECT_EQ(1 + 2 * 3, chunk->getExtension()->getNumChildren());
    chunk->unref();
}

TEST_F(SampleRegion, OutputIsDeterministicAndIndependentOfTheBlock)
{
    testsupport::TempDir other;
    // A 1 × 1 region at the same corner must write byte-identical files, so a tile's content
    // depends on its position only.
    ASSERT_EQ(0, runTool("--region 4,2,1,1 --texture 64 --thumb 8 '" + other.path() + "'"));
    const std::string name = std::string("DEM/15/") + tiles[0] + ".dem";
    EXPECT_EQ(testsupport::readFile(root->file(name)), testsupport::readFile(other.file(name)));
    const std::string tex = std::string("Textures/SAT/15/") + tiles[0] + ".ppm";
    EXPECT_EQ(testsupport::readFile(root->file(tex)), testsupport::readFile(other.file(tex)));
}

TEST(SampleRegionScene, SceneFileDescribesTheWrittenBlock)
{
    SoDB::init();
    SoInteraction::init();
    testsupport::TempDir dir;
    // --scene writes sample.iv naming the given data root; the URL is only compared as text and is
    // never contacted.
    ASSERT_EQ(0, runTool("--region 4,2,2,2 --texture 8 --thumb 2 --samples 11 --scene "
                         "http://127.0.0.1:1/data '" +
                         dir.path() + "'"));
    SoInput in;
    ASSERT_TRUE(in.openFile(dir.file("sample.iv").c_str()));
    SoSeparator *scene = SoDB::readAll(&in);
    ASSERT_NE(nullptr, scene);
    scene->ref();
    std::vector<std::string> terrains;
    std::string dataRoot, bounds;
    // readAll gives the file's single separator root itself, or wraps several roots.
    SoGroup *top = scene;
    // Descends one level only when the single child is a group, so both shapes of readAll's result
    // are searched alike.
    if (scene->getNumChildren() == 1 && scene->getChild(0)->isOfType(SoGroup::getClassTypeId()))
        top = static_cast<SoGroup *>(scene->getChild(0));
    for (int i = 0; i < top->getNumChildren(); ++i) {
        // Only SoInfo nodes are read; all other children are skipped.
        auto *info = dynamic_cast<SoInfo *>(top->getChild(i));
        if (!info)
            continue;
        const std::string name = info->getName().getString();
        const std::string text = info->string.getValue().getString();
        if (name == "GIS_Terrain")
            terrains.push_back(text);
        else if (name == "GIS_Root")
            dataRoot = text;
        else if (name == "GIS_Bounds")
            bounds = text;
    }
    scene->unref();
    EXPECT_EQ("http://127.0.0.1:1/data", dataRoot);
    // The block's north-west corner, 79:0 W 44:30 N, then its south-east corner, 78:30 W 44:0 N.
    EXPECT_EQ("79:0:0,44:30:0 78:30:0,44:0:0", bounds);
    ASSERT_EQ(4u, terrains.size());
    for (int i = 0; i < 4; ++i) {
        // Each terrain record is the tile name followed by the same 15, 0.8 and 512 that SoChunk
        // is constructed with elsewhere.
        EXPECT_EQ(std::string(tiles[i]) + " 15 0.800000 512",
                  terrains[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(exists(dir.file(std::string("DEM/15/") + tiles[i] + ".dem")));
    }
}

TEST(SampleRegionOptions, BadOptionsAreRefused)
{
    testsupport::TempDir dir;
    const std::string d = " '" + dir.path() + "'";
    // Exit 2 means the arguments could not be parsed: no directory, a missing or non-numeric
    // value, a short region or an unknown option.
    EXPECT_EQ(2, runTool(""));
    EXPECT_EQ(2, runTool("--samples" + d));
    EXPECT_EQ(2, runTool("--samples x" + d));
    EXPECT_EQ(2, runTool("--region 1,2" + d));
    EXPECT_EQ(2, runTool("--bogus 1" + d));
    // Exit 1 means values that parse but are out of range. Column 11 plus a width of 2 ends at 13,
    // past the 12-column map.
    EXPECT_EQ(1, runTool("--region 11,0,2,1" + d));
    EXPECT_EQ(1, runTool("--samples 1" + d));
    EXPECT_EQ(1, runTool("--texture 0" + d));
    // A refused run writes nothing, not even the overview map.
    EXPECT_FALSE(exists(dir.file("map.xpm")));
}

} // namespace
