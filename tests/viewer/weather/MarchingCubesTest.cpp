// Marching cubes: table properties, geometry of known surfaces, watertight and consistently
// wound meshes (also on ambiguous and missing data), strips and output limits.
#include "viewer/weather/MarchingCubes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// Row e holds the two corners joined by edge e, for e from 1 to 12; row 0 only pads, so that edge
// numbers index directly. Bit c of a case code gives corner c's side.
const int EDGE[13][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 4}, {1, 3}, {1, 5}, {2, 3},
                         {2, 6}, {3, 7}, {4, 5}, {4, 6}, {5, 7}, {6, 7}};

// A table row holds the class at 0, the polygon count at 1, the polygon sizes packed four bits
// each at 2, the cut-edge mask at 3 and the edge numbers from 4 on; sizes packed as 0x43 give a
// triangle followed by a quadrilateral.
std::vector<std::vector<int>> rowPolygons(int row)
{
    const int *r = mcTables().pol_edges[row];
    std::vector<std::vector<int>> out;
    int k = 4;
    for (int p = 0; p < r[1]; p++) {
        const int n = (r[2] >> (4 * p)) & 15;
        out.emplace_back(r + k, r + k + n);
        k += n;
    }
    return out;
}

TEST(McTables, RowsDescribeTheCutEdges)
{
    // The 22 classes that every one of the 256 rows must name.
    const std::set<int> classes = {0,  1,  3,  6,   7,   15,  22,  23,  24,  25,  27,
                                   29, 30, 60, 105, 230, 231, 233, 248, 249, 252, 254};
    std::set<int> seenClasses;
    for (int code = 0; code < 256; code++) {
        SCOPED_TRACE(code);
        const int *r = mcTables().pol_edges[code];
        EXPECT_EQ(classes.count(r[0]), 1u);
        seenClasses.insert(r[0]);
        int mask = 0;
        // An edge is cut when its two corners lie on different sides, and edge e sets bit e - 1.
        for (int e = 1; e <= 12; e++)
            if (((code >> EDGE[e][0]) & 1) != ((code >> EDGE[e][1]) & 1))
                mask |= 1 << (e - 1);
        EXPECT_EQ(r[3], mask);
        // With every corner on one side nothing is cut, so there are no polygons.
        if (code == 0 || code == 255) {
            EXPECT_EQ(r[1], 0);
            continue;
        }
        ASSERT_GE(r[1], 1);
        ASSERT_LE(r[1], 4);
        int entries = 0, used = 0;
        for (const auto &p : rowPolygons(code)) {
            EXPECT_GE(p.size(), 3u);
            EXPECT_LE(p.size(), 6u);
            entries += static_cast<int>(p.size());
            for (int e : p)
                used |= 1 << (e - 1);
        }
        EXPECT_LE(entries, 12);
        // The polygons use exactly the cut edges: none is missed and no uncut edge appears.
        EXPECT_EQ(used, mask);
    }
    EXPECT_EQ(seenClasses, classes);
    EXPECT_EQ(mcTables().pol_edges[254][0], 254); // seven corners: the complement of class 1
    for (int code : {107, 109, 121, 151, 158, 182, 214, 233})
        EXPECT_EQ(mcTables().pol_edges[code][0], 233) << code;
}

TEST(McTables, ComplementGivesTheSamePolygonsReversed)
{
    for (int code = 1; code < 255; code++) {
        SCOPED_TRACE(code);
        const auto a = rowPolygons(code), b = rowPolygons(255 - code);
        ASSERT_EQ(a.size(), b.size());
        for (size_t p = 0; p < a.size(); p++) {
            std::vector<int> reversed{a[p][0]};
            // Reversal keeps the first edge in place, so [a, b, c, d] becomes [a, d, c, b].
            reversed.insert(reversed.end(), a[p].rbegin(), a[p].rend() - 1);
            EXPECT_EQ(b[p], reversed);
        }
    }
}

TEST(McTables, StripOrders)
{
    // STAB holds offsets into NTAB and ITAB; the checks below read fixed entries at those offsets.
    EXPECT_EQ(STAB[0], 0);
    EXPECT_EQ(STAB[1], 9);
    EXPECT_EQ(STAB[2], 25);
    EXPECT_EQ(STAB[3], 50);
    EXPECT_EQ(std::vector<int>(NTAB + 9, NTAB + 13), (std::vector<int>{0, 1, 3, 2}));
    EXPECT_EQ(std::vector<int>(NTAB + 25, NTAB + 30), (std::vector<int>{0, 1, 4, 2, 3}));
    EXPECT_EQ(std::vector<int>(NTAB + 50, NTAB + 56), (std::vector<int>{0, 1, 5, 2, 4, 3}));
    EXPECT_EQ(std::vector<int>(ITAB + 9, ITAB + 13), (std::vector<int>{0, 3, 1, 2}));
    EXPECT_EQ(std::vector<int>(NTAB + 9 + 4 * 2, NTAB + 9 + 4 * 3), (std::vector<int>{2, 3, 1, 0}));
}

struct Field {
    int xdim, ydim, zdim;
    std::vector<float> v;
    Field(int x, int y, int z, const std::function<float(int, int, int)> &f)
        : xdim(x), ydim(y), zdim(z), v(static_cast<size_t>(x * y * z))
    {
        // The value of (i, j, k) sits at j + y * (i + x * k), with j varying fastest; in an
        // 11-cube, (9, 5, 5) is index 5 + 11 * 64 = 709.
        for (int k = 0; k < z; k++)
            for (int i = 0; i < x; i++)
                for (int j = 0; j < y; j++)
                    v[static_cast<size_t>(j + y * (i + x * k))] = f(i, j, k);
    }
};

struct Surface {
    std::vector<float> vx, vy, vz, nx, ny, nz;
    std::vector<int> index;
    // triangles starts at -1, so expectEmpty's check for 0 passes only once main_march writes it.
    int vertices = 0, indices = 0, polygons = 0, triangles = -1;
};

// Sizes each output array to its limit and passes the limits along, and main_march writes its
// counts back into the Surface. The default lowLevel of 0 and unit scales leave positions in grid
// units.
Surface march(const Field &f, float level, int lowLevel = 0, float sx = 1, float sy = 1,
              float sz = 1, int maxVertices = 65000, int maxIndices = 130000)
{
    Surface s;
    for (auto *a : {&s.vx, &s.vy, &s.vz, &s.nx, &s.ny, &s.nz})
        a->resize(static_cast<size_t>(maxVertices));
    s.index.resize(static_cast<size_t>(maxIndices));
    main_march(f.v.data(), f.xdim, f.ydim, f.zdim, lowLevel, level, sx, sy, sz, maxVertices,
               s.vx.data(), s.vy.data(), s.vz.data(), s.nx.data(), s.ny.data(), s.nz.data(),
               maxIndices, s.index.data(), &s.vertices, &s.indices, &s.polygons, &s.triangles);
    return s;
}

void expectEmpty(const Surface &s)
{
    EXPECT_EQ(s.vertices, 0);
    EXPECT_EQ(s.indices, 0);
    EXPECT_EQ(s.polygons, 0);
    EXPECT_EQ(s.triangles, 0);
}

TEST(MainMarch, NothingToExtract)
{
    const Field below(4, 4, 4, [](int, int, int) { return 0.0f; });
    expectEmpty(march(below, 1.0f));
    expectEmpty(march(below, 0.0f)); // everything at the level counts as above: no crossing
    const Field flat(4, 1, 4, [](int i, int, int) { return float(i); });
    // With ydim 1 there is no layer of cubes along y.
    expectEmpty(march(flat, 1.5f));
    const Field ramp(4, 4, 4, [](int i, int, int) { return float(i); });
    expectEmpty(march(ramp, 1.5f, 0, 1e-6f));
    // The same ramp at unit scale does give polygons, so the empty result above comes from the x
    // scale.
    EXPECT_GT(march(ramp, 1.5f).polygons, 0);
}

TEST(MainMarch, SingleCornerGivesOneTriangleLiftedByTheLowLevel)
{
    const Field cube(2, 2, 2, [](int i, int j, int k) { return i + j + k == 0 ? 1.0f : 0.0f; });
    // 0.25 lies between the single corner's 1 and the other corners' 0.
    const Surface s = march(cube, 0.25f, 1);
    ASSERT_EQ(s.polygons, 1);
    ASSERT_EQ(s.vertices, 3);
    std::set<std::vector<float>> points;
    for (int i = 0; i < 3; i++)
        points.insert({s.vx[static_cast<size_t>(i)], s.vy[static_cast<size_t>(i)],
                       s.vz[static_cast<size_t>(i)]});
    // t = (0.25 - 1) / (0 - 1) = 0.75 along edges 1, 2 and 3; z lifted by one level.
    EXPECT_EQ(points, (std::set<std::vector<float>>{
                          {0.75f, 0.0f, 1.0f}, {0.0f, 0.75f, 1.0f}, {0.0f, 0.0f, 1.75f}}));
    // One triangle is a strip of three indices.
    ASSERT_EQ(s.indices, 3);
    const Field atLevel(2, 2, 2, [](int i, int j, int k) { return i + j + k == 0 ? 0.25f : 0.0f; });
    EXPECT_EQ(march(atLevel, 0.25f).polygons, 1); // exactly the level counts as above
}

struct Edge {
    int a, b;
    // Orders by a, then b, so a directed edge and its reverse are different keys.
    bool operator<(const Edge &o) const { return a != o.a ? a < o.a : b < o.b; }
};

// Directed polygon edges with their use counts.
std::map<Edge, int> directedEdges(const McPolygons &m)
{
    std::map<Edge, int> edges;
    // Polygon p's vertices sit in a slot of six that starts at 6 * p; only the first size[p] are
    // used, and the last one joins back to the first.
    for (size_t p = 0; p < m.size.size(); p++) {
        const int n = m.size[p];
        for (int k = 0; k < n; k++)
            edges[{m.vertex[6 * p + static_cast<size_t>(k)],
                   m.vertex[6 * p + static_cast<size_t>((k + 1) % n)]}]++;
    }
    return edges;
}

bool onBorder(const McPolygons &m, int v, const Field &f)
{
    const float x = m.vx[static_cast<size_t>(v)], y = m.vy[static_cast<size_t>(v)],
                z = m.vz[static_cast<size_t>(v)];
    // Tests the vertex against the six faces of the grid box, in grid units.
    return x == 0 || y == 0 || z == 0 || x == float(f.xdim - 1) || y == float(f.ydim - 1) ||
           z == float(f.zdim - 1);
}

// Every directed edge is used once at most and, away from the grid's border and holes, its
// reverse is used too: the mesh is closed and consistently wound.
void expectWatertight(const Field &f, float level, const std::function<bool(int)> &mayBeOpen)
{
    McPolygons m;
    ASSERT_TRUE(mcPolygonise(f.v.data(), f.xdim, f.ydim, f.zdim, level, 65000, m));
    const auto edges = directedEdges(m);
    int open = 0;
    for (const auto &[e, count] : edges) {
        // Two uses of one directed edge would mean two faces on the same side of it, wound the
        // same way.
        ASSERT_EQ(count, 1) << e.a << "->" << e.b;
        // A missing reverse is an open edge, allowed only when both of its ends may be open.
        if (!edges.count({e.b, e.a})) {
            open++;
            EXPECT_TRUE(mayBeOpen(e.a) && mayBeOpen(e.b)) << e.a << "->" << e.b;
        }
    }
    (void)open;
}

TEST(MainMarch, SphereHasItsRadiusAndOutwardNormals)
{
    const float c = 9.5f, radius = 6.0f;
    const Field f(20, 20, 20, [c](int i, int j, int k) {
        // Distance from (9.5, 9.5, 9.5), so level 6 is a sphere from 3.5 to 15.5 on each axis,
        // wholly inside the grid; hence no edge may be open.
        return std::sqrt((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c));
    });
    const Surface s = march(f, radius);
    ASSERT_GT(s.vertices, 100);
    for (int i = 0; i < s.vertices; i++) {
        const size_t u = static_cast<size_t>(i);
        const float dx = s.vx[u] - c, dy = s.vy[u] - c, dz = s.vz[u] - c;
        const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Interpolating the distance linearly along a cube edge puts vertices slightly off the
        // true sphere, hence the tolerance.
        ASSERT_NEAR(r, radius, 0.08f) << i;
        const float dot = (s.nx[u] * dx + s.ny[u] * dy + s.nz[u] * dz) / r;
        EXPECT_GT(dot, 0.9f) << i; // towards rising values: outward
        EXPECT_NEAR(s.nx[u] * s.nx[u] + s.ny[u] * s.ny[u] + s.nz[u] * s.nz[u], 1.0f, 1e-4);
    }
    expectWatertight(f, radius, [](int) { return false; });
}

TEST(MainMarch, AmbiguousNoiseStaysWatertight)
{
    // Independent values per point: most cubes are ambiguous somewhere.
    std::uint32_t state = 12345;
    const Field f(11, 9, 8, [&state](int, int, int) {
        // A linear congruential step; the top 24 bits over 2^24 give a value in [0, 1), and the
        // Field constructor's loop order fixes which point gets which value.
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / float(1 << 24);
    });
    McPolygons m;
    ASSERT_TRUE(mcPolygonise(f.v.data(), f.xdim, f.ydim, f.zdim, 0.5f, 65000, m));
    // Only vertices on the grid's outer faces may be open, where the surface is cut off.
    expectWatertight(f, 0.5f, [&](int v) { return onBorder(m, v, f); });
}

TEST(MainMarch, MissingValuesLeaveHolesBoundedBySharedEdges)
{
    const float c = 5.0f;
    Field f(11, 11, 11, [c](int i, int j, int k) {
        return std::sqrt((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c));
    });
    // The point lies 4 from the centre, against a level of 3.5, and 1e35 marks it missing.
    f.v[static_cast<size_t>(5 + 11 * (9 + 11 * 5))] = 1.0e35f; // (x 9, y 5, z 5), on the shell
    McPolygons holed, full;
    ASSERT_TRUE(mcPolygonise(f.v.data(), 11, 11, 11, 3.5f, 65000, holed));
    Field g = f;
    // The full run gets the point's true distance back.
    g.v[static_cast<size_t>(5 + 11 * (9 + 11 * 5))] = 4.0f;
    ASSERT_TRUE(mcPolygonise(g.v.data(), 11, 11, 11, 3.5f, 65000, full));
    EXPECT_LT(holed.size.size(), full.size.size()); // the eight cubes around it are gone
    // No vertex lies on an edge that touches the missing point.
    for (size_t v = 0; v < holed.vx.size(); v++) {
        const float dx = holed.vx[v] - 9, dy = holed.vy[v] - 5, dz = holed.vz[v] - 5;
        // A vertex on an edge that has the missing point as an end would lie within one grid unit
        // of it.
        EXPECT_GT(dx * dx + dy * dy + dz * dz, 0.99f);
    }
    // The hole's rim is made of the edges its neighbours share: within one cube of the point.
    expectWatertight(f, 3.5f, [&](int v) {
        // Looks up vertices in holed, which needs the polygonisation inside expectWatertight to
        // number them the same way on the same field.
        const auto u = static_cast<size_t>(v);
        return std::fabs(holed.vx[u] - 9) <= 1 && std::fabs(holed.vy[u] - 5) <= 1 &&
               std::fabs(holed.vz[u] - 5) <= 1;
    });
}

// Every polygon's triangles are in the strip exactly once: on noise, neighbouring polygons
// share three vertices across ambiguous faces, and a careless zig-zag draws their common
// triangle twice while losing another.
TEST(MainMarch, StripHoldsEveryPolygonsTrianglesExactlyOnce)
{
    struct Row {
        const char *name;
        int xdim, ydim, zdim;
        float level;
        std::function<float(std::uint32_t &, int, int, int)> value;
    };
    const std::vector<Row> rows{
        {"smooth field with noise", 9, 8, 7, 0.3f,
         [](std::uint32_t &state, int i, int j, int k) {
             state = state * 1664525u + 1013904223u;
             return std::sin(0.9f * i) + std::cos(0.7f * j) + 0.5f * std::sin(1.3f * k) +
                    0.4f * static_cast<float>(state >> 8) / float(1 << 24);
         }},
        {"independent values", 21, 19, 17, 0.5f,
         [](std::uint32_t &state, int, int, int) {
             state = state * 1664525u + 1013904223u;
             return static_cast<float>(state >> 8) / float(1 << 24);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Reset for each row, so each field is the same on every run.
        std::uint32_t state = 7;
        const Field f(row.xdim, row.ydim, row.zdim,
                      [&](int i, int j, int k) { return row.value(state, i, j, k); });
        McPolygons m;
        ASSERT_TRUE(mcPolygonise(f.v.data(), f.xdim, f.ydim, f.zdim, row.level, 65000, m));
        const Surface s = march(f, row.level, 0, 1, 1, 1, 65000, 130000);
        // main_march and mcPolygonise must agree on polygons and vertices for the vertex numbers
        // to be comparable.
        ASSERT_EQ(s.polygons, static_cast<int>(m.size.size()));
        ASSERT_EQ(s.vertices, static_cast<int>(m.vx.size()));
        ASSERT_LE(s.indices, 130000);
        std::vector<std::set<int>> polys;
        int expected = 0;
        for (size_t p = 0; p < m.size.size(); p++) {
            polys.emplace_back(m.vertex.begin() + static_cast<long>(6 * p),
                               m.vertex.begin() + static_cast<long>(6 * p) + m.size[p]);
            // A polygon of k vertices yields k - 2 triangles, so a hexagon gives four.
            expected += m.size[p] - 2;
        }
        std::map<std::set<int>, int> triangles;
        // Each index together with its two predecessors makes one strip triangle; taking sets
        // ignores winding.
        for (int i = 2; i < s.indices; i++) {
            const std::set<int> t = {s.index[static_cast<size_t>(i - 2)],
                                     s.index[static_cast<size_t>(i - 1)],
                                     s.index[static_cast<size_t>(i)]};
            if (t.size() < 3)
                continue; // a degenerate joint
            const bool inside =
                std::any_of(polys.begin(), polys.end(), [&](const std::set<int> &p) {
                    // std::includes needs both ranges sorted, which std::set provides.
                    return std::includes(p.begin(), p.end(), t.begin(), t.end());
                });
            EXPECT_TRUE(inside) << i;
            ++triangles[t];
        }
        // Any triangle counted more than once adds to doubled.
        int doubled = 0;
        for (const auto &entry : triangles)
            doubled += entry.second - 1;
        EXPECT_EQ(doubled, 0);
        // With none doubled, matching the expected count also shows that none is lost.
        EXPECT_EQ(static_cast<int>(triangles.size()), expected);
    }
}

TEST(MainMarch, ScalesApplyToPositionsAndNormals)
{
    const Field ramp(3, 3, 3, [](int i, int j, int) { return float(i + j); });
    // lowLevel 2, an x scale of 2 and a z scale of 3.
    const Surface s = march(ramp, 1.5f, 2, 2.0f, 1.0f, 3.0f);
    ASSERT_GT(s.vertices, 0);
    for (int i = 0; i < s.vertices; i++) {
        const auto u = static_cast<size_t>(i);
        // On the plane x + y = 1.5 in grid units, z lifted by 2 levels and scaled by 3.
        EXPECT_NEAR(s.vx[u] / 2.0f + s.vy[u], 1.5f, 1e-5);
        // Grid z runs from 0 to 2; lifted by 2 and scaled by 3, it is at least 6.
        EXPECT_GE(s.vz[u], 6.0f);
        // The plane's normal (1, 1, 0) becomes (1/2, 1, 0), normalised.
        EXPECT_NEAR(s.nx[u], 0.5f / std::sqrt(1.25f), 1e-4);
        EXPECT_NEAR(s.ny[u], 1.0f / std::sqrt(1.25f), 1e-4);
        EXPECT_NEAR(s.nz[u], 0.0f, 1e-4);
    }
}

TEST(MainMarch, OutputLimitsAreKept)
{
    const float c = 9.5f;
    const Field f(20, 20, 20, [c](int i, int j, int k) {
        return std::sqrt((i - c) * (i - c) + (j - c) * (j - c) + (k - c) * (k - c));
    });
    const Surface all = march(f, 6.0f);
    const Surface few = march(f, 6.0f, 0, 1, 1, 1, 40, 10); // arrays of exactly these sizes
    EXPECT_GT(few.vertices, 0);
    EXPECT_LE(few.vertices, 40);
    EXPECT_GT(few.indices, 10); // the full length, of which 10 were copied
    // The vertex limit keeps the polygon count below the full run's.
    EXPECT_LT(few.polygons, all.polygons);
}

} // namespace
