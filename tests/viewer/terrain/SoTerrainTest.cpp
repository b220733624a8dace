// Terrain node and triangulation: levels, orientation, triangle counts and the Delaunay
// property on a realistic tile.
#include "viewer/terrain/SoTerrain.h"

#include "tools/mksample/FractalTerrain.h"
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/IVFile.h"
#include "viewer/terrain/MeshSimp.h"
#include "viewer/terrain/TriangleMain.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Position = std::pair<std::int64_t, std::int64_t>; // (row, column)
using Triangle = std::array<int, 3>;

// Fixture whose suite setup runs once before any of its tests, so every test can create SoTerrain
// nodes without initialising Coin itself.
class SoTerrainTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Coin's database must be initialised before a node class registers its type, so these two
        // calls cannot swap places.
        SoDB::init();
        SoTerrain::initClass();
    }
};

// Twice the signed area of abc in the (row, column) plane; positive when counterclockwise.
std::int64_t orient(const Position &a, const Position &b, const Position &c)
{
    // The cross product of b - a and c - a; for a = (0, 0), b = (1, 0), c = (0, 1) it gives 1 * 1
    // - 0 * 0 = 1, which is counterclockwise.
    return (b.first - a.first) * (c.second - a.second) -
           (b.second - a.second) * (c.first - a.first);
}

// Exact in-circle test on integer positions: positive when d lies strictly inside the
// circumcircle of the counterclockwise triangle abc, zero when on it.
std::int64_t inCircle(const Position &a, const Position &b, const Position &c, const Position &d)
{
    // Everything is shifted so that d sits at the origin; the terms multiply up to four
    // coordinates, hence the 64-bit arithmetic.
    const std::int64_t adx = a.first - d.first, ady = a.second - d.second;
    const std::int64_t bdx = b.first - d.first, bdy = b.second - d.second;
    const std::int64_t cdx = c.first - d.first, cdy = c.second - d.second;
    const std::int64_t ad = adx * adx + ady * ady, bd = bdx * bdx + bdy * bdy,
                       cd = cdx * cdx + cdy * cdy;
    // For a = (0, 0), b = (2, 0), c = (0, 2) and d = (1, 1), the three terms are 4, 4 and 0, so
    // the result is 8 and the centre lies inside.
    return adx * (bdy * cd - bd * cdy) - ady * (bdx * cd - bd * cdx) + ad * (bdx * cdy - bdy * cdx);
}

// One level's mesh read back from its nodes, with grid positions recovered from the
// scene coordinates (x = trunc((N-c-1) * 10.05), z = trunc(r * 10.05)).
struct Mesh {
    // Scene coordinates, in the order the coordinate node lists them.
    std::vector<SbVec3f> points;
    // Grid (row, column) of the entry of points at the same index.
    std::vector<Position> grid;
    // Corner indices into both points and grid, in face-set order.
    std::vector<Triangle> triangles;
};

// Expects the level separator to hold shape hints, coordinates and the face set in that order, and
// casts children 1 and 2 on that basis. Grid positions come from an exact lookup of the truncated
// coordinate, so a coordinate off the 10.05 lattice makes at() throw and fails the test.
Mesh readLevel(SoSeparator *level, int n)
{
    Mesh mesh;
    EXPECT_EQ(3, level->getNumChildren());
    EXPECT_TRUE(level->getChild(0)->isOfType(SoShapeHints::getClassTypeId()));
    const auto *coords = static_cast<SoCoordinate3 *>(level->getChild(1));
    const auto *faces = static_cast<SoIndexedFaceSet *>(level->getChild(2));
    // Maps trunc(k * 10.05) back to k for every sample index below n; with n = 300, k = 299 gives
    // trunc(3004.95) = 3004.
    std::map<int, int> fromDistance;
    for (int k = 0; k < n; ++k)
        fromDistance[static_cast<int>(k * 10.05)] = k;
    for (int i = 0; i < coords->point.getNum(); ++i) {
        const SbVec3f p = coords->point[i];
        mesh.points.push_back(p);
        const int r = fromDistance.at(static_cast<int>(p[2]));
        // Scene x runs opposite to the column: with n = 300, x = 3004 maps back to k = 299 and so
        // to column 0.
        const int c = n - 1 - fromDistance.at(static_cast<int>(p[0]));
        mesh.grid.emplace_back(r, c);
    }
    const int count = faces->coordIndex.getNum();
    // Each face is three indices closed by -1, so the list length must be a multiple of four; the
    // loop drops a trailing partial group.
    EXPECT_EQ(0, count % 4);
    for (int i = 0; i + 3 < count; i += 4) {
        EXPECT_EQ(-1, faces->coordIndex[i + 3]);
        mesh.triangles.push_back(
            {faces->coordIndex[i], faces->coordIndex[i + 1], faces->coordIndex[i + 2]});
    }
    return mesh;
}

SoSeparator *level(SoTerrain *terrain, int i)
{
    // Level i is the i-th child of the terrain node, taken to be the separator that readLevel
    // needs.
    return static_cast<SoSeparator *>(terrain->getChild(i));
}

// Checks indices, upward faces, the Euler count of a Delaunay triangulation of the
// distinct points (all hull points lie on the tile border) and the empty-circle property:
// for every interior edge locally, and globally for a random sample of points.
void checkMesh(const Mesh &mesh, int n, unsigned sampleSeed)
{
    const int count = static_cast<int>(mesh.points.size());
    // Repeated positions collapse here, so the counts below are of distinct points.
    std::set<Position> distinct(mesh.grid.begin(), mesh.grid.end());
    std::size_t onBorder = 0;
    for (const Position &p : distinct)
        if (p.first == 0 || p.second == 0 || p.first == n - 1 || p.second == n - 1)
            ++onBorder;
    // A triangulation of V points with h on its hull has 2V - 2 - h triangles, and border points
    // stand in for hull points; four corners alone give 2 * 4 - 2 - 4 = 2.
    EXPECT_EQ(2 * distinct.size() - 2 - onBorder, mesh.triangles.size());

    // Each undirected edge, lower index first, mapped to the triangles that use it.
    std::map<std::pair<int, int>, std::vector<int>> edges;
    std::set<int> used;
    for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
        const Triangle &tri = mesh.triangles[t];
        for (int i : tri) {
            ASSERT_GE(i, 0);
            ASSERT_LT(i, count);
            used.insert(i);
        }
        const SbVec3f a = mesh.points[tri[0]], b = mesh.points[tri[1]], c = mesh.points[tri[2]];
        const SbVec3f normal = (b - a).cross(c - a);
        // Because x mirrors the column, a triangle that is clockwise in (row, column) has a normal
        // with positive y, so the two checks agree: (0, 0), (0, 1), (1, 0) gives orient -1 and a
        // normal whose y is 1.
        ASSERT_GT(normal[1], 0.0f) << "triangle " << t << " faces down";
        // Clockwise in (row, column).
        ASSERT_LT(orient(mesh.grid[tri[0]], mesh.grid[tri[1]], mesh.grid[tri[2]]), 0);
        for (int e = 0; e < 3; ++e) {
            const int u = tri[e], v = tri[(e + 1) % 3];
            // Keying by (min, max) brings both triangles on an edge together, whichever way each
            // one walks it.
            edges[{std::min(u, v), std::max(u, v)}].push_back(static_cast<int>(t));
        }
    }
    // Every distinct position is a vertex; duplicates are left out.
    EXPECT_EQ(distinct.size(), used.size());

    // Zero counts as outside because the four lattice corners of a square lie on one circle, so a
    // grid has many cocircular points.
    auto inside = [&mesh](const Triangle &tri, const Position &d) {
        // tri is clockwise; swap two corners for the counterclockwise test.
        return inCircle(mesh.grid[tri[0]], mesh.grid[tri[2]], mesh.grid[tri[1]], d);
    };
    for (const auto &edge : edges) {
        // An edge shared by more than two triangles would mean overlapping faces.
        ASSERT_LE(edge.second.size(), 2u);
        // An edge used once lies on the hull and has no opposite vertex to test.
        if (edge.second.size() != 2)
            continue;
        const Triangle &t0 = mesh.triangles[edge.second[0]];
        const Triangle &t1 = mesh.triangles[edge.second[1]];
        for (int i : t1) {
            // Only t1's corner opposite the shared edge is tested against t0's circumcircle.
            if (i != edge.first.first && i != edge.first.second) {
                ASSERT_LE(inside(t0, mesh.grid[i]), 0) << "edge not locally Delaunay";
            }
        }
    }
    // A fixed seed keeps the sampled points, and so any failure, reproducible.
    std::mt19937 random(sampleSeed);
    std::vector<Position> sample;
    const std::vector<Position> all(distinct.begin(), distinct.end());
    // 400 draws with replacement from the distinct positions; every triangle is then tested
    // against each draw.
    for (int i = 0; i < 400; ++i)
        sample.push_back(all[random() % all.size()]);
    for (const Triangle &tri : mesh.triangles)
        for (const Position &d : sample)
            ASSERT_LE(inside(tri, d), 0) << "point inside a circumcircle";
}

TEST_F(SoTerrainTest, FakeDEMUses1201SamplesPerDegree)
{
    struct Row {
        int minutes;
        int expected;
    };
    // Sizes follow 1201 samples per 60 minutes, so 15 minutes gives 300 and 1 minute gives 20;
    // zero or negative minutes give the smallest side of 2, and a huge span is capped at
    // DEM::maxSize.
    const Row rows[] = {{15, 300}, {60, 1201}, {1, 20}, {0, 2}, {-15, 2}, {600000, DEM::maxSize}};
    for (const Row &row : rows) {
        SoTerrain *terrain = new SoTerrain(0.8f, 1.0f, row.minutes);
        // Coin nodes are reference-counted; this ref keeps the node alive until the unref at the
        // end deletes it.
        terrain->ref();
        terrain->fakeDEM();
        EXPECT_EQ(row.expected, terrain->getSize()) << row.minutes;
        float **grid = terrain->getGrid();
        ASSERT_NE(nullptr, grid);
        // A fake tile is flat, so its first and last corners are zero.
        EXPECT_EQ(0.0f, grid[0][0]);
        EXPECT_EQ(0.0f, grid[row.expected - 1][row.expected - 1]);
        terrain->unref();
    }
}

// The drop-along-lines simplifier, selected by the settings.
SoTerrain *simplifyingTerrain(float quality, float divisor, int minutes)
{
    // Returned unreferenced; each caller refs it before use.
    SoTerrain *terrain = new SoTerrain(quality, divisor, minutes);
    TerrainMeshSettings settings;
    // Only the mesher changes; the other settings keep their defaults.
    settings.mesher = TerrainMeshSettings::Simplifier;
    terrain->setMeshSettings(settings);
    return terrain;
}

TEST_F(SoTerrainTest, FlatTileGivesThreeEqualLevelsAtHeightZero)
{
    SoTerrain *terrain = simplifyingTerrain(0.8f, 2.0f, 15);
    terrain->ref();
    terrain->fakeDEM();
    terrain->build();
    // One separator child per level.
    ASSERT_EQ(3, terrain->getNumChildren());
    EXPECT_EQ(0.0f, terrain->getMinHeight());
    EXPECT_EQ(0.0f, terrain->getMaxHeight());
    EXPECT_EQ(0, terrain->range.getNum()); // the chunk sets the ranges
    const char *names[] = {"Level_0", "Level_1", "Level_2"};
    std::vector<Mesh> meshes;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(SbName(names[i]), level(terrain, i)->getName());
        // A 15-minute tile has 300 samples per side, as FakeDEMUses1201SamplesPerDegree shows.
        meshes.push_back(readLevel(level(terrain, i), 300));
        checkMesh(meshes.back(), 300, 1);
    }
    // On a flat tile every level keeps the same grid positions.
    EXPECT_EQ(meshes[0].grid, meshes[1].grid);
    EXPECT_EQ(meshes[0].grid, meshes[2].grid);
    EXPECT_EQ(meshes[0].triangles.size(), meshes[2].triangles.size());
    terrain->unref();
}

TEST_F(SoTerrainTest, FlatTileWithErrorBoundsIsTwoTriangles)
{
    SoTerrain *terrain = new SoTerrain(0.8f, 2.0f, 15);
    terrain->ref();
    // The default settings, with their error bounds, let a flat tile shrink to its four corners.
    terrain->setMeshSettings(TerrainMeshSettings());
    terrain->fakeDEM();
    terrain->build();
    ASSERT_EQ(3, terrain->getNumChildren());
    EXPECT_EQ(0.0f, terrain->getMinHeight());
    EXPECT_EQ(0.0f, terrain->getMaxHeight());
    for (int i = 0; i < 3; ++i) {
        const Mesh mesh = readLevel(level(terrain, i), 300);
        // Four corners, which checkMesh's Euler count turns into two triangles.
        EXPECT_EQ(4u, mesh.points.size());
        checkMesh(mesh, 300, 1);
    }
    terrain->unref();
}

// A vertical error e at distance d spans e / d * (H / 2) / tan(angle / 2) pixels.
double pixelsAt(double error, double distance)
{
    // Dividing by the distance makes the pixel size fall off linearly: at twice the distance, the
    // same error spans half as many pixels.
    return error / distance * (SoTerrain::windowHeight / 2.0) /
           std::tan(SoTerrain::heightAngle / 2.0);
}

TEST_F(SoTerrainTest, LevelsSwitchWhereTheCoarserLevelIsOffByAtMostTwoPixels)
{
    const int n = 301;
    float **grid = DEM::allocGrid(n);
    // The fixed seed gives the same rough tile on every run.
    fractal::fill(grid, n, 2024);
    struct Row {
        float divisor;
        float errors[3];
    };
    // Each row gives a divisor and the three levels' error bounds; the last row's bounds are
    // uneven, so its switch distances cannot simply scale together.
    const Row rows[] = {{5.0f, {6, 24, 96}}, {1.0f, {6, 24, 96}}, {5.0f, {2, 3, 500}}};
    for (const Row &row : rows) {
        SoTerrain *terrain = new SoTerrain(0.8f, row.divisor, 15);
        terrain->ref();
        TerrainMeshSettings settings;
        std::copy(row.errors, row.errors + 3, settings.errors);
        terrain->setMeshSettings(settings);
        terrain->copyGrid(grid, n);
        terrain->build();
        // Distances count from the middle of the tile; its corners lie farthest from there.
        const float half = 300 * 10.05f / 2;
        const SbVec3f centre = terrain->center.getValue();
        EXPECT_FLOAT_EQ(half, centre[0]);
        EXPECT_FLOAT_EQ(half, centre[2]);
        // The farthest corner of the tile's bounding box, from the lowest to the highest height,
        // bounds how far any point of the tile can be from the centre.
        double radius = 0;
        for (float y : {terrain->getMinHeight(), terrain->getMaxHeight()})
            for (float x : {0.0f, 2 * half})
                for (float z : {0.0f, 2 * half})
                    radius = std::max<double>(radius, (SbVec3f(x, y, z) - centre).length());
        // Three levels need two switch distances.
        ASSERT_EQ(2, terrain->range.getNum());
        for (int i = 0; i < 2; ++i) {
            // A viewer at range[i] from the centre is at least range[i] - radius from every point
            // of the tile.
            const double nearest = terrain->range[i] - radius;
            ASSERT_GT(nearest, 0.0);
            // The bound of the coarser level i + 1, divided by the divisor, must project to about
            // two pixels at that nearest distance: above 2 the switch comes too close, below 1.99
            // it comes needlessly far.
            const double pixels = pixelsAt(row.errors[i + 1] / row.divisor, nearest);
            EXPECT_LE(pixels, 2.0 + 1e-3) << "switch " << i;
            EXPECT_GE(pixels, 1.99) << "switch " << i << " needlessly far";
        }
        terrain->unref();
    }
    DEM::freeGrid(grid);
}

TEST_F(SoTerrainTest, RealisticTileIsADelaunayTriangulationAtEveryLevel)
{
    const int n = 301;
    float **grid = DEM::allocGrid(n);
    fractal::fill(grid, n, 2024);
    float lowest = 1e9f, highest = -1e9f;
    // Reads all n * n samples through the first row pointer, which relies on the rows lying back
    // to back, as CopyGridTakesACopyAndRefusesBadSides also relies on.
    for (int i = 0; i < n * n; ++i) {
        lowest = std::min(lowest, grid[0][i]);
        highest = std::max(highest, grid[0][i]);
    }
    // Both meshers run on the same tile and must pass the same checks.
    for (bool simplifier : {true, false}) {
        SCOPED_TRACE(simplifier ? "simplifier" : "greedy");
        SoTerrain *terrain =
            simplifier ? simplifyingTerrain(0.8f, 1.0f, 15) : new SoTerrain(0.8f, 1.0f, 15);
        terrain->ref();
        if (!simplifier)
            terrain->setMeshSettings(TerrainMeshSettings());
        terrain->copyGrid(grid, n);
        terrain->build();
        ASSERT_EQ(3, terrain->getNumChildren());

        // The simplifier keeps the extremes of a rough tile in its finest level; the greedy
        // mesher comes within its bound of them.
        const float slack = simplifier ? 0.0f : TerrainMeshSettings::defaultErrors[0];
        EXPECT_NEAR(lowest, terrain->getMinHeight(), slack);
        EXPECT_NEAR(highest, terrain->getMaxHeight(), slack);

        // Starting at SIZE_MAX lets level 0 pass; each later level must have strictly fewer
        // triangles than the one before.
        std::size_t previous = SIZE_MAX;
        for (int i = 0; i < 3; ++i) {
            const Mesh mesh = readLevel(level(terrain, i), n);
            // A different seed per level samples different points.
            checkMesh(mesh, n, 10u + static_cast<unsigned>(i));
            EXPECT_LT(mesh.triangles.size(), previous);
            previous = mesh.triangles.size();
        }
        terrain->unref();
    }
    DEM::freeGrid(grid);
}

TEST_F(SoTerrainTest, CopyGridTakesACopyAndRefusesBadSides)
{
    float **grid = DEM::allocGrid(4);
    // Value i goes at flat index i, so row 1, column 2 holds 1 * 4 + 2 = 6.
    for (int i = 0; i < 16; ++i)
        grid[0][i] = static_cast<float>(i);
    SoTerrain *terrain = new SoTerrain(0.8f, 1.0f, 15);
    terrain->ref();
    terrain->copyGrid(grid, 4);
    EXPECT_EQ(4, terrain->getSize());
    // A different pointer shows that the node holds its own copy.
    EXPECT_NE(grid, terrain->getGrid());
    EXPECT_EQ(6.0f, terrain->getGrid()[1][2]);
    terrain->copyGrid(grid, 1);
    // A side of 1 is refused and the size falls back to 300, the 15-minute value, not the 4 from
    // the earlier copy.
    EXPECT_EQ(300, terrain->getSize());
    terrain->copyGrid(nullptr, 4);
    EXPECT_EQ(300, terrain->getSize());
    terrain->unref();
    DEM::freeGrid(grid);
}

TEST_F(SoTerrainTest, RebuildingReplacesTheLevels)
{
    SoTerrain *terrain = new SoTerrain(0.8f, 1.0f, 1);
    terrain->ref();
    terrain->build(); // no grid yet: flat
    // The second build must replace the three levels, not add three more.
    terrain->build();
    EXPECT_EQ(3, terrain->getNumChildren());
    // One minute gives 20 samples per side, as in the first test.
    EXPECT_EQ(20, terrain->getSize());
    terrain->unref();
}

// Runs trianglemain on 1-based point records.
Mesh triangulate(const std::vector<Position> &points)
{
    // Slot 0 is a placeholder because trianglemain reads the records from 1; the indices it writes
    // count from 0, so they line up with points.
    std::vector<int> rows = {0}, cols = {0};
    for (const Position &p : points) {
        rows.push_back(static_cast<int>(p.first));
        cols.push_back(static_cast<int>(p.second));
    }
    IVFile writer;
    // The writer's face list is opened before the triangulation and closed after it.
    writer.startListOfFaces();
    EXPECT_EQ(0, trianglemain(static_cast<int>(points.size()), &writer, rows.data(), cols.data()));
    writer.finishListOfFaces();
    Mesh mesh;
    mesh.grid = points;
    const SoMFInt32 &index = writer.getFaces()->coordIndex;
    // Same stride as readLevel: three indices and a -1 per face.
    for (int i = 0; i + 3 < index.getNum(); i += 4)
        mesh.triangles.push_back({index[i], index[i + 1], index[i + 2]});
    return mesh;
}

TEST_F(SoTerrainTest, TriangulationNumbersFromZeroAndToleratesDuplicates)
{
    // Square corners, one repeated twice, and the centre.
    const Mesh mesh = triangulate({{0, 0}, {0, 4}, {4, 4}, {0, 4}, {4, 0}, {0, 4}, {2, 2}});
    // Five distinct points, four of them on the hull: 2 * 5 - 2 - 4 = 4 triangles.
    ASSERT_EQ(4u, mesh.triangles.size());
    std::set<int> used;
    for (const Triangle &t : mesh.triangles) {
        for (int i : t)
            used.insert(i);
        // Output is clockwise in (row, column), like the terrain levels.
        EXPECT_LT(orient(mesh.grid[t[0]], mesh.grid[t[1]], mesh.grid[t[2]]), 0);
    }
    // (0, 4) appears as points 1, 3 and 5: exactly one of them is a vertex.
    EXPECT_EQ(5u, used.size());
    EXPECT_EQ(1, static_cast<int>(used.count(1) + used.count(3) + used.count(5)));
    for (int i : {0, 2, 4, 6})
        EXPECT_EQ(1u, used.count(i)) << i;
}

TEST_F(SoTerrainTest, DegeneratePointSetsGiveNoTriangles)
{
    // One point repeated, then two distinct points, then collinear points with a duplicate: none
    // of these spans a triangle.
    EXPECT_TRUE(triangulate({{3, 3}, {3, 3}, {3, 3}, {3, 3}}).triangles.empty());
    EXPECT_TRUE(triangulate({{3, 3}, {3, 3}, {5, 5}}).triangles.empty());
    EXPECT_TRUE(triangulate({{0, 0}, {1, 1}, {2, 2}, {4, 4}, {1, 1}}).triangles.empty());
}

TEST_F(SoTerrainTest, TriangulationNeedsThreePoints)
{
    IVFile writer;
    // Slot 0 of each array is the placeholder, and two records follow.
    int rows[] = {0, 0, 1};
    int cols[] = {0, 0, 1};
    // A death test: the call runs in a child process that must exit with code 1, and the empty
    // pattern accepts any error output.
    EXPECT_EXIT(trianglemain(2, &writer, rows, cols), ::testing::ExitedWithCode(1), "");
}

} // namespace
