// Error-bounded terrain meshes: the bound checked at every post, watertight levels, edges
// shared by neighbouring tiles, and the mkmesh tool.
#include "viewer/terrain/GreedyMesher.h"

#include "tools/mksample/FractalTerrain.h"
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/TerrainLevels.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Path to the test tile. GIS_SOURCE_DIR must be a string literal so the two can be joined at
// compile time.
const char realTile[] = GIS_SOURCE_DIR "/tests/data/terrain/jacksboro.dem";

// Lets unique_ptr release grids from DEM::allocGrid through DEM::freeGrid, so each grid is freed
// even when an ASSERT leaves a test early.
struct GridDeleter {
    void operator()(float **g) const { DEM::freeGrid(g); }
};
using Grid = std::unique_ptr<float *, GridDeleter>;

// The post at row r, column c gets height(r, c).
Grid makeGrid(int n, const std::function<float(int, int)> &height)
{
    Grid g(DEM::allocGrid(n));
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            g.get()[r][c] = height(r, c);
    return g;
}

// The real 3-arc-second tile shipped with the tests, read as the viewer reads tiles.
Grid readRealTile(int &n)
{
    // Reads the whole file into memory, because readTile takes a byte buffer and its length rather
    // than a path.
    std::ifstream in(realTile, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DEM dem("jacksboro");
    EXPECT_EQ(0, dem.readTile(reinterpret_cast<const unsigned char *>(body.data()), body.size()));
    n = dem.getSize();
    // Copies the rows into a grid owned by the caller, so the heights stay valid after dem goes
    // out of scope.
    Grid g(DEM::allocGrid(n));
    for (int r = 0; r < n; ++r)
        std::copy(dem.getData()[r], dem.getData()[r] + n, g.get()[r]);
    return g;
}

// The largest vertical distance of any post from the mesh, found without the mesher's own
// scanning: each post is located by barycentric coordinates over every triangle's bounding
// box. Also fails when a post lies in no triangle.
double worstPostError(float **grid, int n, const TerrainLevel &level)
{
    // Every post starts at -1. A post that no triangle reaches stays negative and fails the
    // coverage check below.
    std::vector<double> error(static_cast<std::size_t>(n * n), -1.0);
    for (std::size_t t = 0; t < level.triangles.size(); t += 3) {
        double r[3], c[3], h[3];
        for (int i = 0; i < 3; ++i) {
            const int v = level.triangles[t + static_cast<std::size_t>(i)];
            r[i] = level.rows[static_cast<std::size_t>(v)];
            c[i] = level.cols[static_cast<std::size_t>(v)];
            // Vertex heights are read back from the grid at the vertex's (row, column), so the
            // mesh is judged against the posts themselves.
            h[i] = grid[static_cast<int>(r[i])][static_cast<int>(c[i])];
        }
        // Twice the signed area. Its sign depends on winding, but dividing by it makes the weights
        // the same for either winding. For example, vertices (0,0), (0,2) and (2,0) give det = 0*2
        // - 2*2 = -4.
        const double det = (r[1] - r[0]) * (c[2] - c[0]) - (c[1] - c[0]) * (r[2] - r[0]);
        for (int pr = static_cast<int>(*std::min_element(r, r + 3));
             pr <= static_cast<int>(*std::max_element(r, r + 3)); ++pr) {
            for (int pc = static_cast<int>(*std::min_element(c, c + 3));
                 pc <= static_cast<int>(*std::max_element(c, c + 3)); ++pc) {
                // With that triangle and post (1,1): b1 = (1*0 - 1*2)/-4 = 0.5, b2 = (0*1 -
                // 2*1)/-4 = 0.5 and b0 = 0, so the post lies on the long edge and is scored.
                const double b1 = ((pr - r[0]) * (c[2] - c[0]) - (pc - c[0]) * (r[2] - r[0])) / det;
                const double b2 = ((r[1] - r[0]) * (pc - c[0]) - (c[1] - c[0]) * (pr - r[0])) / det;
                const double b0 = 1.0 - b1 - b2;
                // The small negative tolerance keeps posts that lie on an edge or vertex. Such
                // posts are scored by every triangle touching them, and std::max keeps the worst
                // score.
                if (b0 < -1e-9 || b1 < -1e-9 || b2 < -1e-9)
                    continue;
                const double z = b0 * h[0] + b1 * h[1] + b2 * h[2];
                double &e = error[static_cast<std::size_t>(pr * n + pc)];
                e = std::max(e, std::fabs(z - grid[pr][pc]));
            }
        }
    }
    // The result is the largest per-post error, and every post must have been reached.
    double worst = 0.0;
    for (std::size_t i = 0; i < error.size(); ++i) {
        EXPECT_GE(error[i], 0.0) << "post " << i / n << "," << i % n << " lies in no triangle";
        worst = std::max(worst, error[i]);
    }
    return worst;
}

// A level is watertight when its triangles (all clockwise in (row, column), none
// degenerate) tile the square exactly: every edge inside is shared by two triangles in
// opposite directions, every other edge lies on the border, and the areas add up.
void expectWatertight(const TerrainLevel &level, int n)
{
    // The count of distinct positions must equal the vertex count, so no post is used by two
    // vertices.
    std::set<std::pair<int, int>> positions;
    for (int v = 0; v < level.vertexCount(); ++v)
        positions.emplace(level.rows[static_cast<std::size_t>(v)],
                          level.cols[static_cast<std::size_t>(v)]);
    ASSERT_EQ(static_cast<std::size_t>(level.vertexCount()), positions.size()) << "duplicates";
    std::map<std::pair<int, int>, int> edges;
    long long area = 0;
    for (std::size_t t = 0; t < level.triangles.size(); t += 3) {
        const int a = level.triangles[t], b = level.triangles[t + 1], c = level.triangles[t + 2];
        for (int v : {a, b, c}) {
            ASSERT_GE(v, 0);
            ASSERT_LT(v, level.vertexCount());
        }
        auto R = [&level](int v) { return static_cast<long long>(level.rows[v]); };
        auto C = [&level](int v) { return static_cast<long long>(level.cols[v]); };
        // Twice the signed area in (row, column), where clockwise is negative. For example, (0,0),
        // (0,1), (1,0) gives 0*0 - 1*1 = -1.
        const long long twice = (R(b) - R(a)) * (C(c) - C(a)) - (C(b) - C(a)) * (R(c) - R(a));
        ASSERT_LT(twice, 0) << "triangle " << t / 3 << " is not clockwise";
        area -= twice;
        // Edges are keyed by direction. An edge shared by two consistently wound triangles
        // therefore appears once as (a,b) and once as (b,a).
        ++edges[{a, b}];
        ++edges[{b, c}];
        ++edges[{c, a}];
    }
    // The doubled areas must add up to 2(n-1)^2, twice the area of the square of side n-1. For n =
    // 2 that is 2.
    EXPECT_EQ(2LL * (n - 1) * (n - 1), area);
    for (const auto &e : edges) {
        // A directed edge counted twice means two triangles share it with the same winding, so
        // they overlap.
        ASSERT_EQ(1, e.second) << "edge used twice in one direction";
        // An edge whose reverse exists is interior. Any other edge is open and must run along row
        // 0, row n-1, column 0 or column n-1.
        if (edges.count({e.first.second, e.first.first}))
            continue;
        const int a = e.first.first, b = e.first.second;
        const bool sameRowOnBorder =
            level.rows[a] == level.rows[b] && (level.rows[a] == 0 || level.rows[a] == n - 1);
        const bool sameColOnBorder =
            level.cols[a] == level.cols[b] && (level.cols[a] == 0 || level.cols[a] == n - 1);
        EXPECT_TRUE(sameRowOnBorder || sameColOnBorder) << "open edge inside the tile";
    }
}

// A synthetic tile: a name for traces, a side length n and a height function.
struct TileCase {
    const char *name;
    int n;
    std::function<float(int, int)> height;
};

// The cases run from flat ground, a lone spike, cliffs and fractal relief down to the smallest
// grids, with sides 5 and 2.
std::vector<TileCase> syntheticTiles()
{
    return {
        {"flat", 301, [](int, int) { return 412.0f; }},
        {"single spike", 301, [](int r, int c) { return r == 150 && c == 97 ? 900.0f : 100.0f; }},
        // A straight cliff across the tile and a diagonal one, with a sloping floor.
        {"cliff", 301,
         [](int r, int c) {
             // A step of 800 from column 137, a further 300 where r + c passes 350, and a floor
             // rising one unit every four rows.
             return static_cast<float>((c >= 137 ? 800 : 0) + (r + c > 350 ? 300 : 0) + r / 4);
         }},
        {"fractal", 301, [](int r, int c) { return fractal::heightAt(r, c, 2024); }},
        {"small", 5, [](int r, int c) { return static_cast<float>((r * 7 + c * 3) % 5); }},
        {"two posts a side", 2, [](int r, int c) { return static_cast<float>(r * 10 + c); }},
    };
}

TEST(GreedyMesherTest, EveryPostLiesWithinTheBoundOfItsLevel)
{
    // One bound per level in each set. The all-zero set demands that every post be reproduced
    // exactly.
    const float bounds[][3] = {{6.0f, 24.0f, 96.0f}, {2.0f, 8.0f, 40.0f}, {0.0f, 0.0f, 0.0f}};
    std::vector<TileCase> tiles = syntheticTiles();
    int realSide = 0;
    Grid real = readRealTile(realSide);
    ASSERT_EQ(301, realSide);
    for (const TileCase &tile : tiles) {
        Grid grid = makeGrid(tile.n, tile.height);
        for (const auto &errors : bounds) {
            // A bound of 0 keeps nearly every post of a rough tile: only the small ones.
            if (errors[0] == 0.0f && tile.n > 5)
                continue;
            TerrainLevel levels[3];
            // levels[l] is built to meet bound errors[l].
            buildGreedyLevels(grid.get(), tile.n, errors, levels);
            for (int l = 0; l < 3; ++l) {
                SCOPED_TRACE(std::string(tile.name) + " level " + std::to_string(l) + " bound " +
                             std::to_string(errors[l]));
                // The 1e-3 slack allows for rounding between float heights and double
                // interpolation.
                EXPECT_LE(worstPostError(grid.get(), tile.n, levels[l]), errors[l] + 1e-3);
                expectWatertight(levels[l], tile.n);
                // measureMeshError is the mesher's own measure, held to the same rules as the
                // independent one: no uncovered post and the same bound.
                const MeshError measured = measureMeshError(grid.get(), tile.n, levels[l]);
                EXPECT_EQ(0, measured.uncovered);
                EXPECT_LE(measured.max, errors[l] + 1e-3);
            }
        }
    }
    const float errors[3] = {6.0f, 24.0f, 96.0f};
    TerrainLevel levels[3];
    buildGreedyLevels(real.get(), realSide, errors, levels);
    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE("real tile level " + std::to_string(l));
        const double worst = worstPostError(real.get(), realSide, levels[l]);
        // With the bound 6, for example, the worst post must land between 5.4 and 6.001.
        EXPECT_LE(worst, errors[l] + 1e-3);
        // Greedy insertion stops right at the bound, not far below it.
        EXPECT_GT(worst, errors[l] * 0.9);
        expectWatertight(levels[l], realSide);
    }
    // Each coarser level has fewer vertices.
    EXPECT_GT(levels[0].vertexCount(), levels[1].vertexCount());
    EXPECT_GT(levels[1].vertexCount(), levels[2].vertexCount());
}

// A triangle as its three grid positions, turned to start at the smallest so that the
// same triangle with the same orientation compares equal however it is numbered.
std::vector<std::pair<int, int>> positionsOf(const TerrainLevel &level, std::size_t t)
{
    // Keeps the cyclic order of the three vertices, so the winding survives the rotation.
    std::vector<std::pair<int, int>> p;
    for (int i = 0; i < 3; ++i) {
        const auto v =
            static_cast<std::size_t>(level.triangles[3 * t + static_cast<std::size_t>(i)]);
        p.emplace_back(level.rows[v], level.cols[v]);
    }
    // For example, [(5,1),(0,3),(2,2)] becomes [(0,3),(2,2),(5,1)].
    std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
    return p;
}

TEST(GreedyMesherTest, OrderingForDrawingKeepsEveryTriangleAndGroupsThemByBlock)
{
    const int n = 301;
    Grid grid = makeGrid(n, [](int r, int c) { return fractal::heightAt(r, c, 2024); });
    const float errors[3] = {2.0f, 8.0f, 32.0f};
    TerrainLevel levels[3];
    buildGreedyLevels(grid.get(), n, errors, levels);
    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE("level " + std::to_string(l));
        // Works on a copy so the unordered level stays available for comparison.
        TerrainLevel ordered = levels[l];
        orderForDrawing(ordered, n);
        ASSERT_EQ(levels[l].triangles.size(), ordered.triangles.size());
        ASSERT_EQ(levels[l].vertexCount(), ordered.vertexCount());
        // Multisets of rotated position triples compare triangles by place and winding, whatever
        // the vertex numbering or list order.
        std::multiset<std::vector<std::pair<int, int>>> before, after;
        for (std::size_t t = 0; t < levels[l].triangles.size() / 3; ++t) {
            before.insert(positionsOf(levels[l], t));
            after.insert(positionsOf(ordered, t));
        }
        EXPECT_EQ(before, after);
        // Vertices are numbered by first use, and the surface is the same one.
        int next = 0;
        for (int v : ordered.triangles) {
            // Each index may be at most one past the highest seen so far. The first triangle must
            // therefore use 0, and after indices 0 to 4 the next new vertex must be 5.
            ASSERT_LE(v, next);
            next = std::max(next, v + 1);
        }
        EXPECT_EQ(measureMeshError(grid.get(), n, levels[l]).max,
                  measureMeshError(grid.get(), n, ordered).max);
        // Triangles come block by block: a block's triangles are never split up.
        std::set<std::pair<int, int>> finished;
        // current starts as a sentinel block. It is inserted into finished on the first change,
        // which is harmless because no real block is (-1,-1).
        std::pair<int, int> current(-1, -1);
        for (std::size_t t = 0; t < ordered.triangles.size() / 3; ++t) {
            const auto v = static_cast<std::size_t>(ordered.triangles[3 * t]);
            // A triangle's block is taken from its first vertex.
            const std::pair<int, int> block(ordered.rows[v] / drawingBlockSide,
                                            ordered.cols[v] / drawingBlockSide);
            if (block == current)
                continue;
            // Meeting a block that was already left means its triangles were split into two runs.
            EXPECT_EQ(0u, finished.count(block));
            finished.insert(current);
            current = block;
        }
    }
}

TEST(GreedyMesherTest, FlatTileNeedsOnlyItsCornersAndASpikeOnlyItsNeighbourhood)
{
    Grid flat = makeGrid(301, [](int, int) { return 55.0f; });
    GreedyMesher flatMesher(flat.get(), 301);
    // On flat ground the two triangles across the corners already fit every post, even with a
    // bound of 0.
    flatMesher.refine(0.0);
    EXPECT_EQ(4, flatMesher.getVertexCount());
    EXPECT_EQ(2, flatMesher.getTriangleCount());
    EXPECT_EQ(0.0, flatMesher.getWorstError());

    Grid spike = makeGrid(301, [](int r, int c) { return r == 40 && c == 250 ? 99.0f : 0.0f; });
    GreedyMesher spikeMesher(spike.get(), 301);
    // The bound 100 exceeds the spike's 99, so the corners suffice, and the worst error is the
    // spike's full height.
    spikeMesher.refine(100.0);
    EXPECT_EQ(4, spikeMesher.getVertexCount());
    EXPECT_EQ(99.0, spikeMesher.getWorstError());
    // A post next to the spike, on the gentlest slope down from it, is off by 98.6.
    spikeMesher.refine(98.9);
    // Refining the same mesher further adds exactly one vertex, at index 4, and that vertex is the
    // spike.
    ASSERT_EQ(5, spikeMesher.getVertexCount());
    EXPECT_EQ(40, spikeMesher.getRows()[4]);
    EXPECT_EQ(250, spikeMesher.getCols()[4]);
    // The spike's triangles slope down to the corners: the posts around it must follow.
    spikeMesher.refine(0.0);
    EXPECT_EQ(0.0, spikeMesher.getWorstError());
    TerrainLevel level;
    level.rows = spikeMesher.getRows();
    level.cols = spikeMesher.getCols();
    // Copies the indices with the second and third swapped. The barycentric test in worstPostError
    // gives the same result for either winding.
    for (std::size_t i = 0; i < spikeMesher.getTriangles().size(); i += 3)
        level.triangles.insert(level.triangles.end(),
                               {spikeMesher.getTriangles()[i], spikeMesher.getTriangles()[i + 2],
                                spikeMesher.getTriangles()[i + 1]});
    EXPECT_LE(worstPostError(spike.get(), 301, level), 1e-9);
    // Refining to zero stays local: fewer than 20 vertices for a 301-post tile.
    EXPECT_LT(level.vertexCount(), 20);
}

// Positions of a level's vertices on one border line: rows of a column, or columns of a row.
std::set<int> borderVertices(const TerrainLevel &level, bool column, int index)
{
    std::set<int> out;
    // The index compared depends on the flag: column index for a column, row index for a row.
    for (int v = 0; v < level.vertexCount(); ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        if (column && level.cols[i] == index)
            out.insert(level.rows[i]);
        if (!column && level.rows[i] == index)
            out.insert(level.cols[i]);
    }
    return out;
}

TEST(GreedyMesherTest, NeighbouringTilesShareTheirEdgeVertices)
{
    // Three tiles cut from one fractal landscape: B lies west of A (columns grow westward)
    // and C south of A, each sharing a line of posts with A.
    const int n = 301;
    auto landscape = [](int r, int c) { return fractal::heightAt(r, c, 77); };
    Grid a = makeGrid(n, landscape);
    // B's column 0 is landscape column n-1, the same posts as A's column n-1. C's row 0 likewise
    // repeats A's row n-1.
    Grid b = makeGrid(n, [&](int r, int c) { return landscape(r, c + n - 1); });
    Grid c = makeGrid(n, [&](int r, int col) { return landscape(r + n - 1, col); });
    const float errors[3] = {6.0f, 24.0f, 96.0f};
    TerrainLevel la[3], lb[3], lc[3];
    buildGreedyLevels(a.get(), n, errors, la);
    buildGreedyLevels(b.get(), n, errors, lb);
    buildGreedyLevels(c.get(), n, errors, lc);
    for (int l = 0; l < 3; ++l) {
        SCOPED_TRACE("level " + std::to_string(l));
        // At every level, A's column n-1 must hold vertices at the same rows as B's column 0, and
        // A's row n-1 at the same columns as C's row 0.
        const std::set<int> westOfA = borderVertices(la[l], true, n - 1);
        EXPECT_EQ(westOfA, borderVertices(lb[l], true, 0));
        const std::set<int> southOfA = borderVertices(la[l], false, n - 1);
        EXPECT_EQ(southOfA, borderVertices(lc[l], false, 0));
        // The edge is really simplified, and the shared vertices carry equal heights, so
        // both sides follow one polyline: no crack.
        EXPECT_LT(westOfA.size(), static_cast<std::size_t>(n / 2));
        // Between 3 and 149 vertices on an edge of 301 posts.
        EXPECT_GT(westOfA.size(), 2u);
        for (int r : westOfA)
            EXPECT_EQ(a.get()[r][n - 1], b.get()[r][0]);
    }
}

TEST(GreedyMesherTest, SettingsParseThreeBoundsAndTheMesherName)
{
    struct Row {
        const char *text;
        bool ok;
        float e0, e1, e2;
    };
    // Accepted: three finite, non-negative numbers separated by commas. Rejected: two or four
    // values, a negative, nan, inf, letters, trailing characters, empty text, and a value beyond
    // float range.
    const Row rows[] = {
        {"6,24,96", true, 6, 24, 96},  {"0.5,2,8.25", true, 0.5f, 2, 8.25f},
        {"0,0,0", true, 0, 0, 0},      {"6,24", false, 0, 0, 0},
        {"6,24,96,1", false, 0, 0, 0}, {"6,-1,96", false, 0, 0, 0},
        {"6,nan,96", false, 0, 0, 0},  {"6,inf,96", false, 0, 0, 0},
        {"a,b,c", false, 0, 0, 0},     {"6, 24,96x", false, 0, 0, 0},
        {"", false, 0, 0, 0},          {"1e300,1,1", false, 0, 0, 0},
    };
    for (const Row &row : rows) {
        float out[3] = {-1, -1, -1};
        EXPECT_EQ(row.ok, TerrainMeshSettings::parseErrors(row.text, out)) << row.text;
        if (row.ok) {
            EXPECT_EQ(row.e0, out[0]);
            EXPECT_EQ(row.e1, out[1]);
            EXPECT_EQ(row.e2, out[2]);
        } else {
            // A rejected string must leave the output array untouched.
            EXPECT_EQ(-1.0f, out[0]) << "left unchanged";
        }
    }
    TerrainMeshSettings::Mesher m = TerrainMeshSettings::Greedy;
    // Mesher names match case-sensitively, and a null name returns false.
    EXPECT_TRUE(TerrainMeshSettings::parseMesher("simplifier", m));
    EXPECT_EQ(TerrainMeshSettings::Simplifier, m);
    EXPECT_TRUE(TerrainMeshSettings::parseMesher("greedy", m));
    EXPECT_EQ(TerrainMeshSettings::Greedy, m);
    EXPECT_FALSE(TerrainMeshSettings::parseMesher("Greedy", m));
    EXPECT_FALSE(TerrainMeshSettings::parseMesher(nullptr, m));

    ::setenv("GIS_TERRAIN_MESHER", "simplifier", 1);
    ::setenv("GIS_TERRAIN_ERROR", "1,2,3", 1);
    // setenv changes this process's environment, so both variables are removed at the end to keep
    // later tests on the defaults.
    TerrainMeshSettings s = TerrainMeshSettings::fromEnvironment();
    EXPECT_EQ(TerrainMeshSettings::Simplifier, s.mesher);
    EXPECT_EQ(3.0f, s.errors[2]);
    ::setenv("GIS_TERRAIN_MESHER", "fastest", 1);
    ::setenv("GIS_TERRAIN_ERROR", "1,2", 1);
    // An unknown mesher name falls back to Greedy, and a two-value list falls back to
    // defaultErrors.
    s = TerrainMeshSettings::fromEnvironment();
    EXPECT_EQ(TerrainMeshSettings::Greedy, s.mesher);
    EXPECT_EQ(TerrainMeshSettings::defaultErrors[1], s.errors[1]);
    ::unsetenv("GIS_TERRAIN_MESHER");
    ::unsetenv("GIS_TERRAIN_ERROR");
}

// Runs a command and returns its standard output; `status` receives its exit status.
std::string run(const std::string &command, int &status)
{
    std::string out;
    // popen runs the command through the shell and gives its standard output.
    FILE *p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t got;
    // Reads until fread returns 0, at end of output or on error.
    while ((got = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, got);
    // pclose yields a wait status, which callers decode with WIFEXITED and WEXITSTATUS. The value
    // -1 stands for a failed popen.
    status = ::pclose(p);
    return out;
}

class MkmeshTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/mkmesh-test-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(pattern));
        dir = pattern;
    }
    // Removes the temporary directory together with everything mkmesh wrote into it.
    void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string mkmesh(const std::string &args, int &status)
    {
        // Quotes the binary path and discards standard error, so only the report lines on standard
        // output are parsed.
        return run(std::string("'") + GIS_BIN_DIR + "/mkmesh' " + args + " 2>/dev/null", status);
    }
    std::string dir;
};

TEST_F(MkmeshTest, WritesThreeObjLevelsAndReportsTheirErrors)
{
    int status = 0;
    const std::string out =
        mkmesh("--error 10,40,160 '" + std::string(realTile) + "' '" + dir + "/out'", status);
    ASSERT_EQ(0, status) << out;
    int n = 0;
    Grid grid = readRealTile(n);
    std::istringstream lines(out);
    const float bounds[3] = {10, 40, 160};
    for (int l = 0; l < 3; ++l) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        int level = -1, vertices = 0, triangles = 0;
        double maxError = -1, rms = -1, ms = -1;
        // Each of the three report lines must yield all six fields, with levels in order 0, 1, 2.
        ASSERT_EQ(6, std::sscanf(line.c_str(),
                                 "level%d: vertices %d, triangles %d, max error %lf, RMS error "
                                 "%lf, build %lf ms",
                                 &level, &vertices, &triangles, &maxError, &rms, &ms))
            << line;
        EXPECT_EQ(l, level);
        EXPECT_LE(maxError, bounds[l] + 0.005);
        EXPECT_GT(maxError, 0.0);
        EXPECT_GT(rms, 0.0);
        // RMS can only equal the maximum when every post has the same error, so here it must be
        // lower.
        EXPECT_LT(rms, maxError);
        EXPECT_GE(ms, 0.0);

        // Read the OBJ back: x = column west to east, y = row south to north, z = sample.
        std::ifstream obj(dir + "/out/level" + std::to_string(l) + ".obj");
        ASSERT_TRUE(obj.good());
        TerrainLevel mesh;
        std::string record;
        while (std::getline(obj, record)) {
            std::istringstream fields(record);
            std::string kind;
            fields >> kind;
            if (kind == "v") {
                int x, y;
                double z;
                ASSERT_TRUE(fields >> x >> y >> z) << record;
                ASSERT_TRUE(x >= 0 && x < n && y >= 0 && y < n) << record;
                // OBJ axes run opposite to row and column. With n = 301, a vertex at x = 0, y = 0
                // maps to row 300, column 300.
                const int r = n - 1 - y, c = n - 1 - x;
                // Heights must be written out unchanged.
                EXPECT_EQ(grid.get()[r][c], z);
                mesh.rows.push_back(r);
                mesh.cols.push_back(c);
            } else if (kind == "f") {
                int a, b, c;
                ASSERT_TRUE(fields >> a >> b >> c) << record;
                std::string rest;
                EXPECT_FALSE(fields >> rest) << "faces are triangles";
                // Counterclockwise in (x, y) is clockwise in (row, column).
                mesh.triangles.insert(mesh.triangles.end(), {a - 1, b - 1, c - 1});
            }
        }
        EXPECT_EQ(vertices, mesh.vertexCount());
        EXPECT_EQ(triangles, mesh.triangleCount());
        expectWatertight(mesh, n);
        // The reported maximum error must agree within 0.005 with the independent measure of the
        // mesh read back from the file.
        EXPECT_NEAR(maxError, worstPostError(grid.get(), n, mesh), 0.005);
    }
}

TEST_F(MkmeshTest, RefusesBadArgumentsAndUnreadableTiles)
{
    const std::string tile = std::string("'") + realTile + "' ";
    const std::string out = "'" + dir + "/o'";
    {
        // Writes a ten-byte file that mkmesh must refuse as unreadable.
        std::ofstream shortTile(dir + "/short.dem", std::ios::binary);
        shortTile << std::string("\0\0\1\55\0\0\0\0\1\2", 10);
    }
    struct Row {
        std::string args;
        int status;
    };
    // Exit 2 for usage errors: no output path, two bounds, an unknown mesher or level 3. Exit 1
    // for a missing or unreadable tile. The simplifier run must succeed.
    const Row rows[] = {
        {tile, 2},
        {"--error 1,2 " + tile + out, 2},
        {"--mesher best " + tile + out, 2},
        {"--level 3 " + tile + out, 2},
        {"'" + dir + "/missing.dem' " + out, 1},
        {"'" + dir + "/short.dem' " + out, 1},
        {"--mesher simplifier " + tile + out, 0},
    };
    for (const Row &row : rows) {
        int status = 0;
        mkmesh(row.args, status);
        // Requires a normal exit, not death by a signal, before reading the exit code.
        ASSERT_TRUE(WIFEXITED(status)) << row.args;
        EXPECT_EQ(row.status, WEXITSTATUS(status)) << row.args;
    }
}

} // namespace
