// Mesh simplifier: which samples are kept, in which order, and where they land.
#include "viewer/terrain/MeshSimp.h"

#include "tools/mksample/FractalTerrain.h"
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/IVFile.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

using Position = std::pair<int, int>; // (row, column)

// An owned n x n grid filled with one value.
struct Grid {
    // Writes all n*n values through g[0], treating the rows as one contiguous block.
    Grid(int side, float value) : n(side), g(DEM::allocGrid(side))
    {
        for (int i = 0; i < n * n; ++i)
            g[0][i] = value;
    }
    ~Grid() { DEM::freeGrid(g); }
    Grid(const Grid &) = delete;
    Grid &operator=(const Grid &) = delete;
    int n;
    float **g;
};

// Runs the simplifier and returns the output positions in order.
std::vector<Position> simplify(const Grid &grid, float threshold, float divisor = 1.0f,
                               IVFile *writer = nullptr)
{
    // A local IVFile serves when the caller has no need to inspect the written points.
    IVFile local;
    OutFile *out = writer ? writer : &local;
    out->startListOfNodes();
    MeshSimplifier simplifier(grid.g, out, grid.n, divisor);
    simplifier.simplifyMesh(threshold);
    out->finishListOfNodes();
    std::vector<Position> result;
    // Kept points are numbered from 1 up to getNotRemovedCounter.
    for (int k = 1; k <= simplifier.getNotRemovedCounter(); ++k)
        result.emplace_back(simplifier.getRows()[k], simplifier.getCols()[k]);
    // getLastNode counts from zero, so this checks that one node was written per kept point.
    EXPECT_EQ(out->getLastNode() + 1, simplifier.getNotRemovedCounter());
    return result;
}

// The fixed border pattern and the corners of an n x n grid, in output order.
std::vector<Position> patternAndCorners(int n)
{
    // Four positions per t on up to three rings: the border from t = 1 in steps of 5, the ring at
    // 5 in steps of 10, and the ring at 10 in steps of 20. The rings need n >= 3, n >= 11 and n >=
    // 21 respectively, and the four corners follow. For n = 30 this gives 24 + 8 + 4 = 36
    // positions plus 4 corners.
    std::vector<Position> p;
    for (int t = 1; n - 1 >= 2 && t < n - 1; t += 5)
        p.insert(p.end(), {{t, 0}, {t, n - 1}, {0, t}, {n - 1, t}});
    for (int t = 5; n - 5 >= 6 && t < n - 5; t += 10)
        p.insert(p.end(), {{t, 5}, {t, n - 5}, {5, t}, {n - 5, t}});
    for (int t = 10; n - 10 >= 11 && t < n - 10; t += 20)
        p.insert(p.end(), {{t, 10}, {t, n - 10}, {10, t}, {n - 10, t}});
    p.insert(p.end(), {{0, 0}, {0, n - 1}, {n - 1, n - 1}, {n - 1, 0}});
    return p;
}

class MeshSimpTest : public ::testing::Test {
protected:
    // Inventor must be initialised once, before any node is built.
    static void SetUpTestSuite() { SoDB::init(); }
};

TEST_F(MeshSimpTest, TwoByTwoGridGivesTheCornersInOrder)
{
    Grid grid(2, 0);
    grid.g[0][0] = 100;
    grid.g[0][1] = 200;
    grid.g[1][1] = 300;
    grid.g[1][0] = 400;
    IVFile writer;
    // A divisor of 10 scales heights, so 100 becomes y = 10.
    const auto out = simplify(grid, 0.8f, 10.0f, &writer);
    EXPECT_EQ((std::vector<Position>{{0, 0}, {0, 1}, {1, 1}, {1, 0}}), out);
    // x = (N - c - 1) * 10.05 and z = r * 10.05, truncated; heights divided by the divisor.
    const SoMFVec3f &p = writer.getCoords()->point;
    ASSERT_EQ(4, p.getNum());
    // Post (0,0): x = (2-0-1)*10.05 = 10.05, truncated to 10, y = 100/10 = 10, and z = 0.
    EXPECT_EQ(SbVec3f(10, 10, 0), p[0]);
    EXPECT_EQ(SbVec3f(0, 20, 0), p[1]);
    EXPECT_EQ(SbVec3f(0, 30, 10), p[2]);
    EXPECT_EQ(SbVec3f(10, 40, 10), p[3]);
}

TEST_F(MeshSimpTest, ThreeByThreeGridGivesPatternThenCorners)
{
    Grid grid(3, 50);
    IVFile writer;
    const auto out = simplify(grid, 0.8f, 1.0f, &writer);
    // For n = 3 only the border ring applies, with t = 1, followed by the corners.
    EXPECT_EQ(
        (std::vector<Position>{{1, 0}, {1, 2}, {0, 1}, {2, 1}, {0, 0}, {0, 2}, {2, 2}, {2, 0}}),
        out);
    const SoMFVec3f &p = writer.getCoords()->point;
    // Post (1,0): x = (3-0-1)*10.05 = 20.1, truncated to 20; z = 10.05, truncated to 10; y = 50.
    EXPECT_EQ(SbVec3f(20, 50, 10), p[0]);
    EXPECT_EQ(SbVec3f(0, 50, 10), p[1]);
    EXPECT_EQ(SbVec3f(10, 50, 0), p[2]);
    EXPECT_EQ(SbVec3f(10, 50, 20), p[3]);
}

TEST_F(MeshSimpTest, FlatGridKeepsOnlyThePatternAndCorners)
{
    // The sides straddle the ring thresholds: 4 gets the border only, 11 and 12 get two rings, and
    // 23 and 301 get all three.
    for (int n : {4, 11, 12, 23, 301}) {
        Grid grid(n, 1234);
        IVFile writer;
        EXPECT_EQ(patternAndCorners(n), simplify(grid, 0.8f, 1.0f, &writer)) << n;
        // The height range follows the written points, which all lie at 1234.
        EXPECT_EQ(1234.0f, writer.getMinHeight());
        EXPECT_EQ(1234.0f, writer.getMaxHeight());
    }
}

TEST_F(MeshSimpTest, PositionsLandOnTheSampleSpacing)
{
    Grid grid(301, 0);
    IVFile writer;
    const auto out = simplify(grid, 0.8f, 1.0f, &writer);
    const SoMFVec3f &p = writer.getCoords()->point;
    for (std::size_t k = 0; k < out.size(); ++k) {
        const int r = out[k].first, c = out[k].second;
        EXPECT_EQ(static_cast<float>(static_cast<int>((301 - c - 1) * 10.05)), p[k][0]);
        EXPECT_EQ(static_cast<float>(static_cast<int>(r * 10.05)), p[k][2]);
    }
    // The far corner of a 301-sample tile lies 3015 units away.
    EXPECT_EQ(SbVec3f(0, 0, 3015), p[static_cast<int>(out.size()) - 2]);
}

TEST_F(MeshSimpTest, SingleSpikeIsTheOnlyInteriorPoint)
{
    Grid grid(20, 0);
    grid.g[9][11] = 100;
    const auto out = simplify(grid, 1.0f);
    // The interior pass comes first; the fixed pattern starts at (1, 0).
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(Position(9, 11), out[0]);
    EXPECT_EQ(Position(1, 0), out[1]);
    // Only the spike is added to the pattern and corners.
    EXPECT_EQ(patternAndCorners(20).size() + 1, out.size());
}

TEST_F(MeshSimpTest, ZeroThresholdKeepsEverySample)
{
    Grid grid(30, 5);
    const auto out = simplify(grid, 0.0f);
    const std::set<Position> distinct(out.begin(), out.end());
    // For n = 30 the pattern adds 36 repeats, giving 936 points in all.
    EXPECT_EQ(30u * 30u, distinct.size());
    // Interior, border lines and corners once each, plus the pattern's repeats.
    EXPECT_EQ(30u * 30u + patternAndCorners(30).size() - 4, out.size());
}

TEST_F(MeshSimpTest, NeighbouringTilesChooseTheSameEdgePoints)
{
    const int n = 61;
    Grid west(n, 0), east(n, 0), south(n, 0);
    fractal::fill(west.g, n, 11);
    fractal::fill(east.g, n, 12);
    fractal::fill(south.g, n, 13);
    // The east tile's east column (c = 0) is the west tile's west column (c = N-1);
    // the south tile's north row is the east tile's south row.
    for (int r = 0; r < n; ++r)
        west.g[r][n - 1] = east.g[r][0];
    // Edge lines are copied after the fractal fill so that neighbouring grids hold identical
    // posts.
    for (int c = 0; c < n; ++c)
        south.g[0][c] = east.g[n - 1][c];

    auto column = [](const std::vector<Position> &out, int c) {
        std::set<int> rows;
        for (const Position &p : out)
            if (p.second == c)
                rows.insert(p.first);
        return rows;
    };
    auto row = [](const std::vector<Position> &out, int r) {
        std::set<int> cols;
        for (const Position &p : out)
            if (p.first == r)
                cols.insert(p.second);
        return cols;
    };
    for (float threshold : {0.8f, 2.4f, 8.0f}) {
        const auto w = simplify(west, threshold);
        const auto e = simplify(east, threshold);
        const auto s = simplify(south, threshold);
        EXPECT_EQ(column(w, n - 1), column(e, 0)) << threshold;
        // For n = 61 the pattern alone puts 14 points in column 0: 12 border positions and 2
        // corners.
        EXPECT_EQ(row(e, n - 1), row(s, 0)) << threshold;
        // The edges carry terrain, so more than the fixed pattern is chosen.
        EXPECT_GT(column(e, 0).size(), 14u) << threshold;
    }
}

TEST_F(MeshSimpTest, HigherThresholdsKeepFewerPoints)
{
    Grid grid(301, 0);
    fractal::fill(grid.g, 301, 7);
    const auto fine = simplify(grid, 0.8f);
    const auto medium = simplify(grid, 2.4f);
    const auto coarse = simplify(grid, 8.0f);
    EXPECT_LT(coarse.size(), medium.size());
    EXPECT_LT(medium.size(), fine.size());
    // Even the finest threshold drops some samples.
    EXPECT_LT(fine.size(), 301u * 301u);
}

TEST_F(MeshSimpTest, PointRecordsGrowPastTheGridSize)
{
    Grid grid(40, 0);
    std::mt19937 random(3);
    for (int i = 0; i < 40 * 40; ++i)
        grid.g[0][i] = static_cast<float>(random() % 1000);
    IVFile writer;
    const auto out = simplify(grid, 0.0f, 1.0f, &writer);
    EXPECT_GT(out.size(), 40u * 40u);
    // The writer receives one point per output entry.
    EXPECT_EQ(static_cast<int>(out.size()), writer.getCoords()->point.getNum());
}

TEST_F(MeshSimpTest, SecondPassRepeatsTheFirst)
{
    Grid grid(25, 0);
    fractal::fill(grid.g, 25, 5);
    IVFile writer;
    writer.startListOfNodes();
    MeshSimplifier simplifier(grid.g, &writer, 25, 1.0f);
    simplifier.simplifyMesh(4.0f);
    const int first = simplifier.getNotRemovedCounter();
    // A second call appends a repeat of the first run: the counter doubles, and entries first+1
    // onward match entries 1 to first.
    simplifier.simplifyMesh(4.0f);
    ASSERT_EQ(2 * first, simplifier.getNotRemovedCounter());
    for (int k = 1; k <= first; ++k) {
        EXPECT_EQ(simplifier.getRows()[k], simplifier.getRows()[first + k]) << k;
        EXPECT_EQ(simplifier.getCols()[k], simplifier.getCols()[first + k]) << k;
    }
    writer.finishListOfNodes();
}

TEST_F(MeshSimpTest, AbstractSimplifierIsFatal)
{
    Grid grid(3, 0);
    IVFile writer;
    BaseMeshSimplifier base(grid.g, &writer, 3, 1.0f);
    // EXPECT_EXIT runs the call in a child process, which must exit with code 255 and print
    // exactly that message on standard error.
    EXPECT_EXIT(base.simplifyMesh(1.0f), ::testing::ExitedWithCode(255),
                "^Abstract mesh simplification!\n$");
}

} // namespace
