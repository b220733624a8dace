// Terrain chunks: child structure, edge flags, elevation loading, aprons and texture layers,
// against a real data server.
#include "viewer/terrain/SoChunk.h"

#include "tests/viewer/net/NetTestSupport.h"
#include "viewer/net/SoURLTexture2.h"
#include "viewer/terrain/SoTerrain.h"

#include "TestSupport.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoPrimitiveVertex.h>
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTextureCoordinatePlane.h>
#include <Inventor/nodes/SoTranslation.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using nettest::DataServer;
using nettest::ScopedCache;
using nettest::XtLoop;

// The worked example area of the control centre: 79:30 W, 44:15 N, 45 x 30 minutes.
constexpr float WEST = 79.5f, NORTH = 44.25f, EAST = 78.75f, SOUTH = 43.75f;

// Takes degrees times 60 and yields arc-seconds, with positive values west and north. For example,
// corner(4770, 2655) is 79:30 W, 44:15 N.
GeoPoint corner(int lonMinutes, int latMinutes)
{
    return GeoPoint(lonMinutes * 60, latMinutes * 60, 0);
}

// A plain elevation tile whose grid sample [r][c] (rows north to south, columns east to
// west) is g(r, c): the file holds the profiles west to east, each south to north.
std::string tileFromGrid(int n, const std::function<unsigned(int, int)> &g)
{
    // The header is n as four big-endian bytes plus four zero bytes, followed by n × n big-endian
    // 16-bit samples. Stored profile i is column n-1-i, and position j within it is row n-1-j. So
    // for n = 12 the first value written is g(11, 11), the south-west corner.
    std::string b;
    for (int shift = 24; shift >= 0; shift -= 8)
        b += static_cast<char>((n >> shift) & 0xff);
    b += std::string(4, '\0');
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            // The char casts keep only the low 16 bits of each value.
            const unsigned v = g(n - 1 - j, n - 1 - i);
            b += static_cast<char>(v >> 8);
            b += static_cast<char>(v & 0xff);
        }
    }
    return b;
}

unsigned sample(int r, int c)
{
    // A ramp that is unique per position and rises to the south and west. The minimum is sample(0,
    // 0) = 100 at the north-east corner; for n = 12 the maximum is sample(11, 11) = 100 + 33 + 77
    // = 210.
    return static_cast<unsigned>(100 + 3 * r + 7 * c);
}

// A uniform colour PPM.
std::string colourPPM(int side, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> rgb;
    for (int i = 0; i < side * side; ++i)
        rgb.insert(rgb.end(), {r, g, b});
    return nettest::makePPM(side, side, rgb);
}

// The red component of a texture node's image, or -1 when the node is not a loaded texture.
int redOf(SoNode *node)
{
    // Also -1 when the texture has no image yet or its image is not three-component.
    if (!node || !node->isOfType(SoURLTexture2::getClassTypeId()))
        return -1;
    SbVec2s size;
    int nc = 0;
    const unsigned char *p = static_cast<SoURLTexture2 *>(node)->image.getValue(size, nc);
    return p && nc == 3 && size[0] > 0 ? p[0] : -1;
}

// Returns a chunk with one reference that the caller must unref. The defaults are a 15-minute tile
// inside the worked area, with bounds given and zScale 5.
SoChunk *makeChunk(const GeoPoint &c, int minutes = 15, unsigned char boundsGiven = 1,
                   float west = WEST, float north = NORTH, float east = EAST, float south = SOUTH,
                   float zScale = 5.0f)
{
    auto *chunk = new SoChunk(c, minutes, 0.8f, 512, zScale, boundsGiven, west, north, east, south);
    chunk->ref();
    return chunk;
}

SoGroup *tileOf(SoChunk *chunk)
{
    // Child 2 is the tile separator, whose child 0 is the texture slot and child 1 the geometry.
    return static_cast<SoGroup *>(chunk->getChild(2));
}

// Each apron is a separator whose first child holds its coordinates.
std::vector<SbVec3f> pointsOf(SoNode *apron)
{
    auto *sep = static_cast<SoSeparator *>(apron);
    auto *coords = static_cast<SoCoordinate3 *>(sep->getChild(0));
    return std::vector<SbVec3f>(coords->point.getValues(0),
                                coords->point.getValues(0) + coords->point.getNum());
}

class ChunkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        SoDB::init();
        SoChunk::initClass();
        root = new testsupport::TempDir;
        // mkdir results are not checked, because the directories are created inside a fresh
        // temporary directory.
        for (const char *dir : {"DEM", "DEM/15", "DEM/10", "Textures", "Textures/MAP",
                                "Textures/MAP/15", "Textures/MAP/15/thumbs", "Textures/SAT",
                                "Textures/SAT/15", "Textures/SAT/15/thumbs"})
            ::mkdir(root->file(dir).c_str(), 0755);
        using testsupport::writeFile;
        // The northern row of the 3 × 2 area: 79:30 with a full 301-sample tile, then 79:15 with
        // 12 samples and 79:0 with 31. The south-eastern tile at 79:0 W, 44:0 N is left without a
        // file on purpose.
        writeFile(root->file("DEM/15/79:30:0,44:15:0.dem"), tileFromGrid(301, sample));
        writeFile(root->file("DEM/15/79:15:0,44:15:0.dem"), tileFromGrid(12, sample));
        writeFile(root->file("DEM/15/79:0:0,44:15:0.dem"), tileFromGrid(31, sample));
        // The two layers use different reds, 200 and 100, so a test can tell which layer a texture
        // came from.
        writeFile(root->file("Textures/MAP/15/79:30:0,44:15:0.ppm"), colourPPM(4, 200, 0, 0));
        writeFile(root->file("Textures/SAT/15/79:30:0,44:15:0.ppm"), colourPPM(4, 100, 0, 0));
        // North up, west left: red 10 north-west, 20 north-east, 30 south-west, 40 south-east.
        writeFile(root->file("Textures/MAP/15/79:15:0,44:15:0.ppm"),
                  nettest::makePPM(2, 2, {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0}));
        // Thumbnails of the eight neighbours of 79:30 W, 44:15 N: red 10, 20, ... 80.
        const char *neighbours[8] = {"79:30:0,44:30:0", "79:15:0,44:15:0", "79:30:0,44:0:0",
                                     "79:45:0,44:15:0", "79:45:0,44:30:0", "79:15:0,44:30:0",
                                     "79:15:0,44:0:0",  "79:45:0,44:0:0"};
        // Neighbour i gets red 10 × (i + 1) in MAP and one more in SAT, matching the
        // neighbourCorner order checked further down, so apron slot i can be traced to its file.
        for (int i = 0; i < 8; ++i) {
            const unsigned char red = static_cast<unsigned char>(10 * (i + 1));
            writeFile(root->file(std::string("Textures/MAP/15/thumbs/") + neighbours[i] + ".ppm"),
                      colourPPM(2, red, 1, 1));
            writeFile(root->file(std::string("Textures/SAT/15/thumbs/") + neighbours[i] + ".ppm"),
                      colourPPM(2, static_cast<unsigned char>(red + 1), 2, 2));
        }
        // The server starts only after every file has been written.
        server = new DataServer(root->path());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete root;
    }
    // Every test in this suite needs the server, so a dead server stops each test before its body
    // runs.
    void SetUp() override { ASSERT_TRUE(server->running()); }

    static std::string demDir() { return server->url("/DEM/"); }
    static std::string texDir(const char *key)
    {
        return server->url(std::string("/Textures/") + key + "/");
    }

    static testsupport::TempDir *root;
    static DataServer *server;
    ScopedCache cache;
};

testsupport::TempDir *ChunkTest::root = nullptr;
DataServer *ChunkTest::server = nullptr;

TEST_F(ChunkTest, NewChunkHoldsThePlaceholderInEverySlot)
{
    // The bounds 80 W to 77 W and 45 N to 42 N lie well outside the tile on all sides, so no edge
    // flag is set and no extension is made.
    SoChunk *chunk = makeChunk(corner(4755, 2640), 15, 1, 80.0f, 45.0f, 77.0f, 42.0f);
    ASSERT_EQ(3, chunk->getNumChildren());
    SoGroup *placeholder = chunk->getPlaceholder();
    EXPECT_EQ(0, placeholder->getNumChildren());
    EXPECT_EQ(placeholder, chunk->getChild(0));
    EXPECT_EQ(placeholder, chunk->getChild(1));
    ASSERT_TRUE(chunk->getChild(2)->isOfType(SoSeparator::getClassTypeId()));
    ASSERT_EQ(2, tileOf(chunk)->getNumChildren());
    EXPECT_EQ(placeholder, tileOf(chunk)->getChild(0));
    EXPECT_EQ(placeholder, tileOf(chunk)->getChild(1));
    EXPECT_EQ(0u, chunk->getEdges());
    EXPECT_EQ(nullptr, chunk->getExtension());
    chunk->unref();
}

struct EdgeRow {
    const char *name;
    GeoPoint corner;
    int minutes;
    unsigned char boundsGiven;
    float west, north, east, south;
    unsigned edges;
};

TEST_F(ChunkTest, EdgeFlagsFollowTheBounds)
{
    // WEST and NORTH equal the 4770 and 2655 corner of the north-west tile in degrees, so the rows
    // step the corner along the 3 × 2 area. A south bound of 43.5 turns the area into 3 × 3.
    const EdgeRow rows[] = {
        {"north-west of 3 x 2", corner(4770, 2655), 15, 1, WEST, NORTH, EAST, SOUTH,
         SoChunk::NORTH | SoChunk::WEST},
        {"north middle of 3 x 2", corner(4755, 2655), 15, 1, WEST, NORTH, EAST, SOUTH,
         SoChunk::NORTH},
        {"north-east of 3 x 2", corner(4740, 2655), 15, 1, WEST, NORTH, EAST, SOUTH,
         SoChunk::NORTH | SoChunk::EAST},
        {"south-west of 3 x 2", corner(4770, 2640), 15, 1, WEST, NORTH, EAST, SOUTH,
         SoChunk::SOUTH | SoChunk::WEST},
        {"south-east of 3 x 2", corner(4740, 2640), 15, 1, WEST, NORTH, EAST, SOUTH,
         SoChunk::SOUTH | SoChunk::EAST},
        {"middle of 3 x 3", corner(4755, 2640), 15, 1, WEST, NORTH, EAST, 43.5f, 0},
        {"single tile", corner(4770, 2655), 15, 1, WEST, NORTH, 79.25f, 44.0f,
         SoChunk::NORTH | SoChunk::SOUTH | SoChunk::WEST | SoChunk::EAST},
        {"no bounds given", corner(4770, 2655), 15, 0, WEST, NORTH, 79.25f, 44.0f, 0},
        {"bounds reset by the loader", corner(4770, 2655), 15, 1, -1.0e30f, -1.0e30f, 1.0e30f,
         1.0e30f, 0},
        // Edges that are no binary fraction of a degree: 71:10 W, 42:20 N, 10 minutes.
        {"single 10-minute tile", corner(4270, 2540), 10, 1, static_cast<float>(256200 / 3600.0),
         static_cast<float>(152400 / 3600.0), static_cast<float>(255600 / 3600.0),
         static_cast<float>(151800 / 3600.0),
         SoChunk::NORTH | SoChunk::SOUTH | SoChunk::WEST | SoChunk::EAST},
        {"east of the equator and Greenwich", GeoPoint(-900, -900), 15, 1, -0.25f, -0.25f, -0.5f,
         -0.5f, SoChunk::NORTH | SoChunk::SOUTH | SoChunk::WEST | SoChunk::EAST},
    };
    // Each row builds its own chunk, so one row's flags cannot leak into the next.
    for (const EdgeRow &row : rows) {
        SoChunk *chunk = makeChunk(row.corner, row.minutes, row.boundsGiven, row.west, row.north,
                                   row.east, row.south);
        EXPECT_EQ(row.edges, chunk->getEdges()) << row.name;
        if (row.edges) {
            // Any edge flag adds the extension group as child 3. Until setDEM runs, that group
            // holds only the texture-coordinate plane.
            ASSERT_EQ(4, chunk->getNumChildren()) << row.name;
            EXPECT_EQ(chunk->getExtension(), chunk->getChild(3)) << row.name;
            ASSERT_EQ(1, chunk->getExtension()->getNumChildren()) << row.name;
            auto *plane =
                dynamic_cast<SoTextureCoordinatePlane *>(chunk->getExtension()->getChild(0));
            ASSERT_NE(nullptr, plane) << row.name;
            // S follows the z axis and T follows the x axis, both scaled by 1/3072.
            EXPECT_EQ(SbVec3f(0, 0, 1.0f / 3072), plane->directionS.getValue()) << row.name;
            EXPECT_EQ(SbVec3f(1.0f / 3072, 0, 0), plane->directionT.getValue()) << row.name;
        } else {
            EXPECT_EQ(3, chunk->getNumChildren()) << row.name;
            EXPECT_EQ(nullptr, chunk->getExtension()) << row.name;
        }
        chunk->unref();
    }
}

TEST_F(ChunkTest, ResourceNamesFollowTheServerLayout)
{
    SoChunk *chunk = makeChunk(corner(4770, 2655));
    // Names are built as base, then the tile minutes, then lon,lat, then the extension; thumbnails
    // live under thumbs/.
    EXPECT_EQ("http://h/DEM/15/79:30:0,44:15:0.dem", chunk->demName("http://h/DEM/"));
    EXPECT_EQ("http://h/Textures/MAP/15/79:30:0,44:15:0.ppm",
              chunk->textureName("http://h/Textures/MAP/"));
    EXPECT_EQ("http://h/Textures/MAP/15/thumbs/79:45:0,44:0:0.ppm",
              chunk->thumbName("http://h/Textures/MAP/", chunk->neighbourCorner(7)));
    // Neighbour order: north, east, south, west, north-west, north-east, south-east, south-west. A
    // smaller longitude is east, so east of 4770 is 4755.
    const GeoPoint expected[8] = {corner(4770, 2670), corner(4755, 2655), corner(4770, 2640),
                                  corner(4785, 2655), corner(4785, 2670), corner(4755, 2670),
                                  corner(4755, 2640), corner(4785, 2640)};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], chunk->neighbourCorner(i)) << i;
    chunk->unref();
}

TEST_F(ChunkTest, TranslationReplacesChildZero)
{
    SoChunk *chunk = makeChunk(corner(4770, 2655));
    // Only slot 0 is replaced; slot 1 keeps the shared placeholder.
    chunk->setTranslation(SbVec3f(3000, 12.5f, -6000));
    auto *t = dynamic_cast<SoTranslation *>(chunk->getChild(0));
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(SbVec3f(3000, 12.5f, -6000), t->translation.getValue());
    EXPECT_EQ(chunk->getPlaceholder(), chunk->getChild(1));
    chunk->unref();
}

TEST_F(ChunkTest, WithoutBoundsTheTileIsAFlatSquare)
{
    // Without bounds, setDEM builds no SoTerrain and puts a flat square in the tile's geometry
    // slot.
    SoChunk *chunk = makeChunk(corner(4770, 2655), 15, 0);
    chunk->setDEM(demDir(), 0);
    EXPECT_EQ(nullptr, chunk->getTerrain());
    auto *flat = dynamic_cast<SoSeparator *>(tileOf(chunk)->getChild(1));
    ASSERT_NE(nullptr, flat);
    ASSERT_EQ(2, flat->getNumChildren());
    const std::vector<SbVec3f> pts = pointsOf(flat);
    const std::vector<SbVec3f> square = {SbVec3f(0, 0, 0), SbVec3f(6000, 0, 0),
                                         SbVec3f(6000, 0, 6000), SbVec3f(0, 0, 6000)};
    EXPECT_EQ(square, pts);
    auto *faces = dynamic_cast<SoIndexedFaceSet *>(flat->getChild(1));
    ASSERT_NE(nullptr, faces);
    const std::vector<int32_t> index(faces->coordIndex.getValues(0),
                                     faces->coordIndex.getValues(0) + faces->coordIndex.getNum());
    // Two triangles, 0-2-1 and 0-3-2, each ended by -1.
    EXPECT_EQ((std::vector<int32_t>{0, 2, 1, -1, 0, 3, 2, -1}), index);
    EXPECT_EQ(3, chunk->getNumChildren());
    chunk->unref();
}

TEST_F(ChunkTest, ElevationTileBecomesTheTerrain)
{
    // The middle tile of the northern row: only a north apron.
    SoChunk *chunk = makeChunk(corner(4755, 2655), 15, 1, WEST, NORTH, EAST, SOUTH, 1.0f);
    chunk->setDEM(demDir(), 1);
    SoTerrain *terrain = chunk->getTerrain();
    ASSERT_NE(nullptr, terrain);
    EXPECT_EQ(terrain, tileOf(chunk)->getChild(1));
    EXPECT_EQ(chunk->getPlaceholder(), tileOf(chunk)->getChild(0));
    ASSERT_EQ(12, terrain->getSize());
    // The reader must undo tileFromGrid's layout: grid[5][7] must be sample(5, 7) = 100 + 15 + 49
    // = 164.
    EXPECT_EQ(static_cast<float>(sample(5, 7)), terrain->getGrid()[5][7]);
    EXPECT_EQ(3, terrain->getNumChildren());
    // The error-bounded levels choose their own switch distances (checked with the terrain
    // node); the distances of the simplifier's levels follow below.
    ASSERT_EQ(2, terrain->range.getNum());
    EXPECT_LT(terrain->range[0], terrain->range[1]);
    EXPECT_EQ(terrain->getMaxHeight(), chunk->getMaxHeight());
    EXPECT_EQ(terrain->getMinHeight(), chunk->getMinHeight());
    // 210 and 100 for this 12-sample tile.
    EXPECT_EQ(static_cast<float>(sample(11, 11)), chunk->getMaxHeight());
    EXPECT_EQ(static_cast<float>(sample(0, 0)), chunk->getMinHeight());
    chunk->unref();
}

TEST_F(ChunkTest, SimplifiedTerrainSwitchesLevelsAt5000And7000)
{
    ::setenv("GIS_TERRAIN_MESHER", "simplifier", 1);
    SoChunk *chunk = makeChunk(corner(4755, 2655), 15, 1, WEST, NORTH, EAST, SOUTH, 1.0f);
    chunk->setDEM(demDir(), 1);
    ::unsetenv("GIS_TERRAIN_MESHER");
    SoTerrain *terrain = chunk->getTerrain();
    ASSERT_NE(nullptr, terrain);
    EXPECT_EQ(TerrainMeshSettings::Simplifier, terrain->getMeshSettings().mesher);
    ASSERT_EQ(2, terrain->range.getNum());
    EXPECT_EQ(5000.0f, terrain->range[0]);
    EXPECT_EQ(7000.0f, terrain->range[1]);
    EXPECT_EQ(static_cast<float>(sample(11, 11)), chunk->getMaxHeight());
    chunk->unref();
}

TEST_F(ChunkTest, MissingTileFallsBackToAFlatTerrain)
{
    // 79:0 W, 44:0 N has no file, so the fallback is a 300-sample flat grid at height 0. This tile
    // sits at the area's south-east corner.
    SoChunk *chunk = makeChunk(corner(4740, 2640));
    chunk->setDEM(demDir(), 1);
    SoTerrain *terrain = chunk->getTerrain();
    ASSERT_NE(nullptr, terrain);
    EXPECT_EQ(300, terrain->getSize());
    EXPECT_EQ(0.0f, chunk->getMaxHeight());
    EXPECT_EQ(0.0f, chunk->getMinHeight());
    // An edge tile gets its aprons on the flat grid as well.
    ASSERT_NE(nullptr, chunk->getExtension());
    // Slot and apron pairs for south, east and south-east, plus the plane.
    EXPECT_EQ(1 + 2 * 3, chunk->getExtension()->getNumChildren());
    chunk->unref();
}

TEST_F(ChunkTest, SingleTileGetsEightApronsInOrder)
{
    // The bounds 79.25 W to 79.0 W and 44.25 N to 44.0 N equal the 79:15 tile itself, so all four
    // flags are set: 15.
    SoChunk *chunk = makeChunk(corner(4755, 2655), 15, 1, 79.25f, NORTH, 79.0f, 44.0f);
    ASSERT_EQ(15u, chunk->getEdges());
    chunk->setDEM(demDir(), 1);
    SoGroup *ext = chunk->getExtension();
    // The plane plus eight slot and apron pairs.
    ASSERT_EQ(17, ext->getNumChildren());
    for (int i = 0; i < 8; ++i) {
        const int slot = chunk->getApronSlot(i);
        // With every side flagged, apron i takes slot 1 + 2i, and its geometry sits right after
        // the slot.
        EXPECT_EQ(1 + 2 * i, slot) << i;
        EXPECT_EQ(SoGroup::getClassTypeId(), ext->getChild(slot)->getTypeId()) << i;
        EXPECT_EQ(0, static_cast<SoGroup *>(ext->getChild(slot))->getNumChildren()) << i;
        auto *apron = dynamic_cast<SoSeparator *>(ext->getChild(slot + 1));
        ASSERT_NE(nullptr, apron) << i;
        ASSERT_EQ(2, apron->getNumChildren()) << i;
        // The four side aprons are fans of indexed triangles; the four corner aprons are single
        // faces.
        if (i < 4)
            EXPECT_NE(nullptr, dynamic_cast<SoIndexedFaceSet *>(apron->getChild(1))) << i;
        else
            EXPECT_NE(nullptr, dynamic_cast<SoFaceSet *>(apron->getChild(1))) << i;
    }
    // Setting the elevation again rebuilds the aprons instead of adding more.
    chunk->setDEM(demDir(), 1);
    EXPECT_EQ(17, chunk->getExtension()->getNumChildren());
    chunk->unref();
}

TEST_F(ChunkTest, ApronsFollowOnlyTheFlaggedSides)
{
    // North-west tile of the 3 x 2 area: north and west sides and their corner.
    SoChunk *chunk = makeChunk(corner(4770, 2655));
    chunk->setDEM(demDir(), 1);
    // Only the flagged aprons get slots, numbered one after another: north 1, west 3, north-west
    // 5, giving 1 + 2 × 3 = 7 children.
    EXPECT_EQ(1, chunk->getApronSlot(SoChunk::A_NORTH));
    EXPECT_EQ(-1, chunk->getApronSlot(SoChunk::A_EAST));
    EXPECT_EQ(-1, chunk->getApronSlot(SoChunk::A_SOUTH));
    EXPECT_EQ(3, chunk->getApronSlot(SoChunk::A_WEST));
    EXPECT_EQ(5, chunk->getApronSlot(SoChunk::A_NORTHWEST));
    EXPECT_EQ(-1, chunk->getApronSlot(SoChunk::A_NORTHEAST));
    EXPECT_EQ(7, chunk->getExtension()->getNumChildren());
    // Without bounds at setDEM time no aprons are built.
    SoChunk *other = makeChunk(corner(4770, 2655));
    // A second argument of 0 to setDEM builds no aprons, so the extension keeps only its plane.
    other->setDEM(demDir(), 0);
    EXPECT_EQ(1, other->getExtension()->getNumChildren());
    other->unref();
    chunk->unref();
}

// Expected side-apron faces for k + 1 points.
std::vector<int32_t> fan(int k)
{
    std::vector<int32_t> f;
    // Point 0 and point 1 are the far corners, point 2 is the near corner, points 3 to k-1 lie
    // along the edge, and point k is the last near corner. m is the fan's split point. For
    // example, k = 4 gives m = 2: no triangles from point 1, then 0-1-2, 0-2-3 and 0-3-4. k = 33
    // gives m = 16: 14 + 1 + 17 = 32 triangles.
    const int m = k - 1 >= 6 ? (k - 1) / 2 : 2;
    for (int c = 2; c <= m - 1; ++c)
        f.insert(f.end(), {1, c, c + 1, -1});
    f.insert(f.end(), {0, 1, m, -1});
    for (int c = m; c <= k - 1; ++c)
        f.insert(f.end(), {0, c, c + 1, -1});
    return f;
}

std::vector<int32_t> facesOf(SoNode *apron)
{
    auto *faces = static_cast<SoIndexedFaceSet *>(static_cast<SoSeparator *>(apron)->getChild(1));
    return std::vector<int32_t>(faces->coordIndex.getValues(0),
                                faces->coordIndex.getValues(0) + faces->coordIndex.getNum());
}

void expectNear(const SbVec3f &expected, const SbVec3f &actual, const std::string &what)
{
    for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(expected[a], actual[a], 1e-2f) << what << " axis " << a;
}

TEST_F(ChunkTest, NorthApronOfA301SampleTile)
{
    const float zScale = 5.0f;
    SoChunk *chunk = makeChunk(corner(4770, 2655), 15, 1, WEST, NORTH, EAST, SOUTH, zScale);
    chunk->setDEM(demDir(), 1);
    ASSERT_EQ(301, chunk->getTerrain()->getSize());
    SoNode *north = chunk->getExtension()->getChild(chunk->getApronSlot(SoChunk::A_NORTH) + 1);
    const std::vector<SbVec3f> pts = pointsOf(north);
    const int n = 301;
    // pd = 299.5 × 10.05 ≈ 3010, how far the apron reaches beyond the tile edge.
    const float pd = (n - 1.5f) * 10.05f;
    // The expected apron height is the sample divided by zScale, times 0.95.
    auto h = [zScale](unsigned v) { return static_cast<float>(v) / zScale * 0.95f; };
    // Two far corners, the near corner at x = 0, edge points for c = 291, 281, ... 1, and
    // the last point at x = P·D.
    ASSERT_EQ(3u + 30u + 1u, pts.size());
    expectNear(SbVec3f(pd, h(sample(0, 0)), -pd), pts[0], "far east corner");
    expectNear(SbVec3f(0, h(sample(0, n - 1)), -pd), pts[1], "far west corner");
    expectNear(SbVec3f(0, h(sample(0, n - 1)), 0), pts[2], "near west corner");
    for (int i = 0; i < 30; ++i) {
        const int c = 291 - 10 * i;
        // x grows as c falls toward the east. For c = 291: 299.5 × 9 / 300 × 10.05 ≈ 90.3.
        const float x = (n - 1.5f) * static_cast<float>(n - 1 - c) / (n - 1) * 10.05f;
        expectNear(SbVec3f(x, h(sample(0, c)), -1), pts[3 + i], "edge c=" + std::to_string(c));
    }
    expectNear(SbVec3f(pd, h(sample(0, 0)), 0), pts.back(), "near east corner");
    EXPECT_EQ(fan(33), facesOf(north));
    EXPECT_EQ(32u * 4, facesOf(north).size());

    // West apron: r = 291, 281, ... 1 along x = 1.
    SoNode *west = chunk->getExtension()->getChild(chunk->getApronSlot(SoChunk::A_WEST) + 1);
    const std::vector<SbVec3f> w = pointsOf(west);
    ASSERT_EQ(34u, w.size());
    // The west apron runs north to south. Its far corners lie at x = -pd, at the heights of the
    // north-west and south-west corner samples.
    expectNear(SbVec3f(-pd, h(sample(0, n - 1)), 0), w[0], "west far north");
    expectNear(SbVec3f(-pd, h(sample(n - 1, n - 1)), pd), w[1], "west far south");
    expectNear(SbVec3f(0, h(sample(n - 1, n - 1)), pd), w[2], "west near south");
    // z for r = 291: 299.5 / 300 × 291 × 10.05 ≈ 2919.7.
    expectNear(SbVec3f(1, h(sample(291, n - 1)), (n - 1.5f) / (n - 1) * 291 * 10.05f), w[3],
               "west r=291");
    expectNear(SbVec3f(0, h(sample(0, n - 1)), 0), w.back(), "west near north");

    // The north-west corner apron: one quadrilateral at the corner sample's height.
    SoNode *nw = chunk->getExtension()->getChild(chunk->getApronSlot(SoChunk::A_NORTHWEST) + 1);
    const std::vector<SbVec3f> q = pointsOf(nw);
    // The corner sample is sample(0, 300) = 2200, so the quad's height is 2200 / 5 × 0.95 = 418.
    const float v = h(sample(0, n - 1));
    ASSERT_EQ(4u, q.size());
    expectNear(SbVec3f(0, v, 0), q[0], "nw 0");
    expectNear(SbVec3f(0, v, -pd), q[1], "nw 1");
    expectNear(SbVec3f(-pd, v, -pd), q[2], "nw 2");
    expectNear(SbVec3f(-pd, v, 0), q[3], "nw 3");
    auto *face = static_cast<SoFaceSet *>(static_cast<SoSeparator *>(nw)->getChild(1));
    ASSERT_EQ(1, face->numVertices.getNum());
    EXPECT_EQ(4, face->numVertices[0]);
    chunk->unref();
}

TEST_F(ChunkTest, SmallTileAprons)
{
    // N = 12 on the east side of the worked example: east apron r = 10; north apron c = 2.
    const float zScale = 1.0f;
    // The 12-sample tile is the only tile inside these bounds, so all eight aprons are built from
    // it.
    SoChunk *chunk = makeChunk(corner(4755, 2655), 15, 1, 79.25f, NORTH, 79.0f, 44.0f, zScale);
    chunk->setDEM(demDir(), 1);
    const int n = 12;
    // p = 10.5, so pd = 10.5 × 10.05 ≈ 105.5.
    const float p = n - 1.5f, d = 10.05f, pd = p * d;
    auto h = [](unsigned s) { return static_cast<float>(s) * 0.95f; };
    SoGroup *ext = chunk->getExtension();

    const std::vector<SbVec3f> north = pointsOf(ext->getChild(chunk->getApronSlot(0) + 1));
    ASSERT_EQ(5u, north.size());
    // With n = 12, the only north edge sample is c = 12 - 10 = 2, at x = p × 9 / 11 × d.
    expectNear(SbVec3f(p * 9 / 11 * d, h(sample(0, 2)), -1), north[3], "north c=2");
    EXPECT_EQ(fan(4), facesOf(ext->getChild(chunk->getApronSlot(0) + 1)));
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2, -1, 0, 2, 3, -1, 0, 3, 4, -1}), fan(4));

    const std::vector<SbVec3f> east = pointsOf(ext->getChild(chunk->getApronSlot(1) + 1));
    ASSERT_EQ(5u, east.size());
    expectNear(SbVec3f(2 * pd, h(sample(n - 1, 0)), pd), east[0], "east far south");
    expectNear(SbVec3f(2 * pd, h(sample(0, 0)), 0), east[1], "east far north");
    expectNear(SbVec3f(pd, h(sample(0, 0)), 0), east[2], "east near north");
    // The single east edge sample is r = 10, set one unit in from the tile's east edge at x = pd.
    expectNear(SbVec3f(pd - 1, h(sample(10, 0)), p / 11 * 10 * d), east[3], "east r=10");
    expectNear(SbVec3f(pd, h(sample(n - 1, 0)), pd), east[4], "east near south");

    const std::vector<SbVec3f> south = pointsOf(ext->getChild(chunk->getApronSlot(2) + 1));
    ASSERT_EQ(5u, south.size());
    expectNear(SbVec3f(0, h(sample(n - 1, n - 1)), 2 * pd), south[0], "south far west");
    expectNear(SbVec3f(pd, h(sample(n - 1, 0)), 2 * pd), south[1], "south far east");
    expectNear(SbVec3f(pd, h(sample(n - 1, 0)), pd), south[2], "south near east");
    expectNear(SbVec3f((p - p / 11 * 10) * d, h(sample(n - 1, 10)), pd - 1), south[3],
               "south c=10");
    expectNear(SbVec3f(0, h(sample(n - 1, n - 1)), pd), south[4], "south near west");

    // Apron 6 is the south-east corner: a quad at the height of sample (11, 0), reaching to 2 × pd
    // in x and z.
    const std::vector<SbVec3f> se = pointsOf(ext->getChild(chunk->getApronSlot(6) + 1));
    const float v = h(sample(n - 1, 0));
    const std::vector<SbVec3f> quad = {SbVec3f(2 * pd, v, pd), SbVec3f(pd, v, pd),
                                       SbVec3f(pd, v, 2 * pd), SbVec3f(2 * pd, v, 2 * pd)};
    ASSERT_EQ(4u, se.size());
    for (int i = 0; i < 4; ++i)
        expectNear(quad[i], se[i], "south-east " + std::to_string(i));
    chunk->unref();
}

TEST_F(ChunkTest, SwitchingLayersFetchesTileAndNeighbourThumbnails)
{
    // Texture fetches complete only while the loop runs. runUntil returns false if fetching never
    // stops.
    XtLoop loop;
    SoChunk *chunk = makeChunk(corner(4770, 2655), 15, 1, WEST, NORTH, 79.25f, 44.0f);
    chunk->setDEM(demDir(), 1);
    SoGroup *ext = chunk->getExtension();
    chunk->switchTexTo(texDir("MAP"));
    ASSERT_TRUE(loop.runUntil([&] { return !chunk->isFetchingTextures(); }));
    // The tile texture lands in slot 0 of the tile group, while the terrain stays in slot 1.
    EXPECT_EQ(200, redOf(tileOf(chunk)->getChild(0)));
    EXPECT_EQ(chunk->getTerrain(), tileOf(chunk)->getChild(1));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(10 * (i + 1), redOf(ext->getChild(chunk->getApronSlot(i)))) << i;

    chunk->switchTexTo(texDir("SAT"));
    ASSERT_TRUE(loop.runUntil([&] { return !chunk->isFetchingTextures(); }));
    EXPECT_EQ(100, redOf(tileOf(chunk)->getChild(0)));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(10 * (i + 1) + 1, redOf(ext->getChild(chunk->getApronSlot(i)))) << i;
    // A second switch replaces the textures in their slots, so the child count stays 17.
    EXPECT_EQ(17, ext->getNumChildren());
    chunk->unref();
}

TEST_F(ChunkTest, TheLastChosenLayerWinsWhenSwitchesOverlap)
{
    XtLoop loop;
    SoChunk *chunk = makeChunk(corner(4770, 2655), 15, 1, WEST, NORTH, 79.25f, 44.0f);
    chunk->setDEM(demDir(), 1);
    // Both switches are issued before the loop runs; only the SAT results may end up in the slots.
    chunk->switchTexTo(texDir("MAP"));
    chunk->switchTexTo(texDir("SAT"));
    ASSERT_TRUE(loop.runUntil([&] { return !chunk->isFetchingTextures(); }));
    EXPECT_EQ(100, redOf(tileOf(chunk)->getChild(0)));
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(10 * (i + 1) + 1, redOf(chunk->getExtension()->getChild(chunk->getApronSlot(i))))
            << i;
    chunk->unref();
}

TEST_F(ChunkTest, MissingTexturesLeaveTheirPlaceholders)
{
    XtLoop loop;
    // The tile east of the example has neither a tile texture nor thumbnails of its own
    // neighbours to the east.
    SoChunk *chunk = makeChunk(corner(4740, 2655));
    chunk->setDEM(demDir(), 1);
    chunk->switchTexTo(texDir("MAP"));
    ASSERT_TRUE(loop.runUntil([&] { return !chunk->isFetchingTextures(); }));
    EXPECT_EQ(chunk->getPlaceholder(), tileOf(chunk)->getChild(0));
    SoGroup *ext = chunk->getExtension();
    for (int i : {SoChunk::A_NORTH, SoChunk::A_EAST, SoChunk::A_NORTHEAST}) {
        SoNode *slot = ext->getChild(chunk->getApronSlot(i));
        // A slot whose fetch failed still holds a plain SoGroup.
        EXPECT_EQ(SoGroup::getClassTypeId(), slot->getTypeId()) << i;
    }
    // A texture directory without the layer: nothing arrives, nothing breaks.
    chunk->switchTexTo(texDir("NONE"));
    ASSERT_TRUE(loop.runUntil([&] { return !chunk->isFetchingTextures(); }));
    EXPECT_EQ(chunk->getPlaceholder(), tileOf(chunk)->getChild(0));
    // A data root that is no URL fails at once, inside the switch.
    chunk->switchTexTo("no-scheme/Textures/MAP/");
    EXPECT_FALSE(chunk->isFetchingTextures());
    EXPECT_EQ(chunk->getPlaceholder(), tileOf(chunk)->getChild(0));
    chunk->unref();
}

TEST_F(ChunkTest, TexturesBeforeTheElevationOnlyTextureTheTile)
{
    XtLoop loop;
    // setDEM never ran, so no aprons exist. Only the tile texture can be applied, and the
    // extension keeps just its plane.
    SoChunk *chunk = makeChunk(corner(4770, 2655), 15, 1, WEST, NORTH, 79.25f, 44.0f);
    chunk->switchTexTo(texDir("MAP"));
    ASSERT_TRUE(loop.runUntil([&] { return !chunk->isFetchingTextures(); }));
    EXPECT_EQ(200, redOf(tileOf(chunk)->getChild(0)));
    EXPECT_EQ(1, chunk->getExtension()->getNumChildren());
    chunk->unref();
}

TEST_F(ChunkTest, HugeTileSizesStayDefined)
{
    // A tile size of two billion minutes. The edge flags and the neighbour thumbnail names must
    // still come out as for a normal tile.
    SoChunk *chunk = makeChunk(corner(4770, 2655), 2000000000, 1);
    EXPECT_EQ(unsigned{SoChunk::NORTH | SoChunk::WEST}, chunk->getEdges());
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(chunk->thumbName("t/", chunk->neighbourCorner(i)).empty());
    chunk->unref();
}

struct Draped {
    SbVec3f point;
    SbVec4f texture;
};

void collectVertex(void *data, SoCallbackAction *, const SoPrimitiveVertex *a,
                   const SoPrimitiveVertex *b, const SoPrimitiveVertex *c)
{
    // Records the point and texture coordinate of each of the triangle's three vertices.
    for (const SoPrimitiveVertex *v : {a, b, c})
        static_cast<std::vector<Draped> *>(data)->push_back({v->getPoint(), v->getTextureCoords()});
}

TEST_F(ChunkTest, TexturesAreDrapedNorthUp)
{
    XtLoop loop;
    // Low relief (as real tiles have against their 3000-unit extent), so that the
    // texture spans the tile's horizontal extent.
    SoChunk *chunk = makeChunk(corner(4755, 2655), 15, 1, WEST, NORTH, EAST, SOUTH, 100.0f);
    chunk->setDEM(demDir(), 1);
    chunk->switchTexTo(texDir("MAP"));
    ASSERT_TRUE(loop.runUntil([&] { return !chunk->isFetchingTextures(); }));
    auto *texture = dynamic_cast<SoURLTexture2 *>(tileOf(chunk)->getChild(0));
    ASSERT_NE(nullptr, texture);
    SbVec2s size;
    int nc = 0;
    const unsigned char *image = texture->image.getValue(size, nc);
    ASSERT_EQ(SbVec2s(2, 2), size);

    std::vector<Draped> vertices;
    SoCallbackAction action;
    action.addTriangleCallback(SoIndexedFaceSet::getClassTypeId(), collectVertex, &vertices);
    action.apply(tileOf(chunk));
    ASSERT_FALSE(vertices.empty());
    // The tile's far east and far south corners are taken from the collected vertices themselves,
    // so redAt can match them exactly.
    float xMax = 0, zMax = 0;
    for (const Draped &v : vertices) {
        xMax = std::max(xMax, v.point[0]);
        zMax = std::max(zMax, v.point[2]);
    }
    // The red of the texel under each corner of the tile (x east, z south).
    auto redAt = [&](float x, float z) {
        for (const Draped &v : vertices) {
            if (v.point[0] == x && v.point[2] == z) {
                // Texture coordinates from 0 to 1 map to texel 0 or 1. The clamp keeps a
                // coordinate of exactly 1 on texel 1.
                const int col = std::min(1, static_cast<int>(v.texture[0] * 2));
                const int row = std::min(1, static_cast<int>(v.texture[1] * 2));
                // Each texel is three bytes, so row * 2 + col is scaled by 3 to reach its red
                // byte.
                return static_cast<int>(image[(row * 2 + col) * 3]);
            }
        }
        return -1;
    };
    // The expected reds follow the layout written in SetUpTestSuite: 10 north-west, 20 north-east,
    // 30 south-west, 40 south-east.
    EXPECT_EQ(10, redAt(0, 0)) << "north-west";
    EXPECT_EQ(20, redAt(xMax, 0)) << "north-east";
    EXPECT_EQ(30, redAt(0, zMax)) << "south-west";
    EXPECT_EQ(40, redAt(xMax, zMax)) << "south-east";
    chunk->unref();
}

} // namespace
