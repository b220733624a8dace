// Level building for both meshers, the settings that choose between them, and error measurement.
#include "viewer/terrain/TerrainLevels.h"

#include "viewer/terrain/GreedyMesher.h"
#include "viewer/terrain/IVFile.h"
#include "viewer/terrain/MeshSimp.h"
#include "viewer/terrain/TriangleMain.h"

#include <Inventor/nodes/SoIndexedFaceSet.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
using Clock = std::chrono::steady_clock;
} // namespace

bool TerrainMeshSettings::parseErrors(const char *text, float out[3])
{
    // The three values are parsed into a local array and copied out only once all of them succeed,
    // so `out` is untouched on any failure. For example, "0.5,2,8" gives {0.5, 2, 8}, while "1,2"
    // and "1,2,3x" both fail.
    if (!text)
        return false;
    float values[3];
    const char *p = text;
    for (int i = 0; i < 3; ++i) {
        char *end = nullptr;
        // Cleared before the call so that ERANGE can only come from this strtod.
        errno = 0;
        const double v = std::strtod(p, &end);
        // The finiteness check rejects "inf" and "nan", which strtod accepts. Values must lie in 0
        // .. 1e9.
        if (end == p || errno == ERANGE || !std::isfinite(v) || v < 0.0 || v > 1.0e9)
            return false;
        values[i] = static_cast<float>(v);
        p = end;
        if (i < 2) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    if (*p != '\0')
        return false;
    std::copy(values, values + 3, out);
    return true;
}

bool TerrainMeshSettings::parseMesher(const char *text, Mesher &out)
{
    if (!text)
        return false;
    // The match is exact and case-sensitive; on failure `out` keeps its previous value.
    if (std::strcmp(text, "greedy") == 0)
        out = Greedy;
    else if (std::strcmp(text, "simplifier") == 0)
        out = Simplifier;
    else
        return false;
    return true;
}

const char *TerrainMeshSettings::mesherName(Mesher m)
{
    // Any value other than Simplifier is named "greedy".
    return m == Simplifier ? "simplifier" : "greedy";
}

TerrainMeshSettings TerrainMeshSettings::fromEnvironment()
{
    TerrainMeshSettings s;
    const char *mesher = std::getenv("GIS_TERRAIN_MESHER");
    // An unset or empty variable keeps the default silently. An unparsable one warns and still
    // keeps the default, because the parsers leave their output untouched on failure.
    if (mesher && *mesher && !parseMesher(mesher, s.mesher))
        std::fprintf(stderr,
                     "terrainmeshsettings: GIS_TERRAIN_MESHER '%s' is neither greedy "
                     "nor simplifier; using greedy\n",
                     mesher);
    const char *errors = std::getenv("GIS_TERRAIN_ERROR");
    if (errors && *errors && !parseErrors(errors, s.errors))
        std::fprintf(stderr,
                     "terrainmeshsettings: GIS_TERRAIN_ERROR '%s' is not E0,E1,E2; "
                     "using %g,%g,%g\n",
                     errors, double(s.errors[0]), double(s.errors[1]), double(s.errors[2]));
    return s;
}

void buildGreedyLevels(const float *const *grid, int n, const float errors[3],
                       TerrainLevel levels[3], double *milliseconds)
{
    auto start = Clock::now();
    // One mesher is refined in turn for level 2, 1 and 0, and each level is a copy of its state
    // after that step. milliseconds[level] times that step alone, because `start` is reset after
    // each one.
    GreedyMesher mesher(grid, n, {errors[0], errors[1], errors[2]});
    for (int level = 2; level >= 0; --level) {
        mesher.refine(errors[level]);
        TerrainLevel &out = levels[level];
        out.rows = mesher.getRows();
        out.cols = mesher.getCols();
        // Counterclockwise in (row, column) becomes clockwise by swapping two corners.
        const std::vector<int> &t = mesher.getTriangles();
        out.triangles.resize(t.size());
        // Triangle (a, b, c) becomes (a, c, b). The loop reads the indices in whole groups of
        // three.
        for (std::size_t i = 0; i < t.size(); i += 3) {
            out.triangles[i] = t[i];
            out.triangles[i + 1] = t[i + 2];
            out.triangles[i + 2] = t[i + 1];
        }
        const auto now = Clock::now();
        if (milliseconds)
            milliseconds[level] = std::chrono::duration<double, std::milli>(now - start).count();
        start = now;
    }
}

void orderForDrawing(TerrainLevel &level, int n)
{
    // Triangles by the block of their first corner, blocks row by row and back and forth
    // (a counting sort: linear, and stable within a block); vertices renumbered in the
    // order the triangles first use them.
    const int blockSide = drawingBlockSide;
    // Ceiling division, with at least one block per side.
    const int blocks = std::max(1, (n + blockSide - 1) / blockSide);
    const std::size_t count = level.triangles.size() / 3;
    auto keyOf = [&](std::size_t t) {
        const int v = level.triangles[3 * t];
        const int r =
            std::clamp(level.rows[static_cast<std::size_t>(v)] / blockSide, 0, blocks - 1);
        int c = std::clamp(level.cols[static_cast<std::size_t>(v)] / blockSide, 0, blocks - 1);
        // Odd block rows run backwards. For example, with 3 blocks per side, row 1 column 0 gets
        // key 5, so block order snakes 0, 1, 2, then 5, 4, 3.
        if (r & 1)
            c = blocks - 1 - c;
        return r * blocks + c;
    };
    // The counts are stored one slot ahead; the prefix sums then turn start[k] into the first
    // output slot of block k.
    std::vector<int> start(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(blocks) + 1,
                           0);
    for (std::size_t t = 0; t < count; ++t)
        ++start[static_cast<std::size_t>(keyOf(t)) + 1];
    for (std::size_t b = 1; b < start.size(); ++b)
        start[b] += start[b - 1];
    std::vector<int> newIndex(static_cast<std::size_t>(level.vertexCount()), -1);
    std::vector<int> triangles(level.triangles.size());
    for (std::size_t t = 0; t < count; ++t) {
        // The post-increment fills each block in input order, which is what keeps the sort stable.
        const std::size_t slot =
            static_cast<std::size_t>(start[static_cast<std::size_t>(keyOf(t))]++);
        for (int i = 0; i < 3; ++i)
            triangles[3 * slot + static_cast<std::size_t>(i)] =
                level.triangles[3 * t + static_cast<std::size_t>(i)];
    }
    TerrainLevel out;
    out.rows.reserve(level.rows.size());
    out.cols.reserve(level.cols.size());
    // Vertices are renumbered in order of first use, and vertices used by no triangle are dropped.
    for (int &v : triangles) {
        int &to = newIndex[static_cast<std::size_t>(v)];
        if (to < 0) {
            to = out.vertexCount();
            out.rows.push_back(level.rows[static_cast<std::size_t>(v)]);
            out.cols.push_back(level.cols[static_cast<std::size_t>(v)]);
        }
        v = to;
    }
    out.triangles = std::move(triangles);
    level = std::move(out);
}

void buildSimplifierLevels(float **grid, int n, const float thresholds[3], TerrainLevel levels[3],
                           double *milliseconds)
{
    for (int level = 0; level < 3; ++level) {
        const auto start = Clock::now();
        IVFile writer;
        writer.startListOfNodes();
        // The divisor is 1 and the thresholds go straight to simplifyMesh. The simplifier's row
        // and column arrays are read at point + 1 below.
        MeshSimplifier simplifier(grid, &writer, n, 1.0f);
        simplifier.simplifyMesh(thresholds[level]);
        writer.finishListOfNodes();
        writer.startListOfFaces();
        const int count = simplifier.getNotRemovedCounter();
        trianglemain(count, &writer, simplifier.getRows(), simplifier.getCols());
        writer.finishListOfFaces();

        // Positions written more than once become one vertex; unused points are dropped.
        TerrainLevel &out = levels[level];
        out = TerrainLevel();
        // Maps each grid post to its output vertex, so points that share a position merge into one
        // vertex.
        std::vector<int> vertexOfPost(static_cast<std::size_t>(n) * static_cast<std::size_t>(n),
                                      -1);
        std::vector<int> vertexOfPoint(static_cast<std::size_t>(count), -1);
        const int *rows = simplifier.getRows();
        const int *cols = simplifier.getCols();
        const SoMFInt32 &index = writer.getFaces()->coordIndex;
        for (int i = 0; i < index.getNum(); ++i) {
            const int point = index[i];
            // Indices outside 0 .. count - 1, such as coordIndex's -1 face separators, are
            // skipped. Every other index appends one corner, so the triangle list relies on the
            // faces having three corners.
            if (point < 0 || point >= count)
                continue;
            int &vertex = vertexOfPoint[static_cast<std::size_t>(point)];
            if (vertex < 0) {
                const std::size_t post =
                    static_cast<std::size_t>(rows[point + 1]) * static_cast<std::size_t>(n) +
                    static_cast<std::size_t>(cols[point + 1]);
                if (vertexOfPost[post] < 0) {
                    vertexOfPost[post] = out.vertexCount();
                    out.rows.push_back(rows[point + 1]);
                    out.cols.push_back(cols[point + 1]);
                }
                vertex = vertexOfPost[post];
            }
            out.triangles.push_back(vertex);
        }
        // This time covers the simplification, the triangulation and the deduplication.
        if (milliseconds)
            milliseconds[level] =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
}

MeshError measureMeshError(const float *const *grid, int n, const TerrainLevel &level)
{
    // Each post takes the height of the first triangle found to cover it (on a shared edge
    // all covering triangles agree); a post is covered when its barycentric coordinates,
    // computed exactly in integers, are all at least zero.
    const std::size_t posts = static_cast<std::size_t>(n) * static_cast<std::size_t>(n);
    // -1 marks a post that no triangle has covered yet.
    std::vector<double> error(posts, -1.0);
    for (std::size_t t = 0; t + 2 < level.triangles.size(); t += 3) {
        long long r[3], c[3];
        double h[3];
        for (int i = 0; i < 3; ++i) {
            const int v = level.triangles[t + static_cast<std::size_t>(i)];
            r[i] = level.rows[static_cast<std::size_t>(v)];
            c[i] = level.cols[static_cast<std::size_t>(v)];
            h[i] = grid[r[i]][c[i]];
        }
        // The determinant is twice the signed area. A degenerate triangle (det 0) covers nothing
        // and is skipped.
        const long long det = (r[1] - r[0]) * (c[2] - c[0]) - (c[1] - c[0]) * (r[2] - r[0]);
        if (det == 0)
            continue;
        const long long rFrom = std::min({r[0], r[1], r[2]}), rTo = std::max({r[0], r[1], r[2]});
        const long long cFrom = std::min({c[0], c[1], c[2]}), cTo = std::max({c[0], c[1], c[2]});
        for (long long pr = rFrom; pr <= rTo; ++pr) {
            for (long long pc = cFrom; pc <= cTo; ++pc) {
                // w[i]: signed area opposite corner i, with the triangle's own sign.
                long long w[3];
                for (int i = 0; i < 3; ++i) {
                    const int j = (i + 1) % 3, k = (i + 2) % 3;
                    // At corner 0 itself, w[0] equals det and the other two are 0, so the
                    // interpolated z below is exactly h[0].
                    w[i] = (r[j] - pr) * (c[k] - pc) - (c[j] - pc) * (r[k] - pr);
                }
                const bool inside = det > 0 ? (w[0] >= 0 && w[1] >= 0 && w[2] >= 0)
                                            : (w[0] <= 0 && w[1] <= 0 && w[2] <= 0);
                const std::size_t post = static_cast<std::size_t>(pr * n + pc);
                // The first covering triangle decides a post's error; later triangles never
                // overwrite it.
                if (!inside || error[post] >= 0.0)
                    continue;
                const double z =
                    (static_cast<double>(w[0]) * h[0] + static_cast<double>(w[1]) * h[1] +
                     static_cast<double>(w[2]) * h[2]) /
                    static_cast<double>(det);
                error[post] = std::fabs(z - static_cast<double>(grid[pr][pc]));
            }
        }
    }
    MeshError result;
    double sum = 0.0;
    for (double e : error) {
        if (e < 0.0) {
            ++result.uncovered;
            continue;
        }
        result.max = std::max(result.max, e);
        sum += e * e;
    }
    const std::size_t covered = posts - static_cast<std::size_t>(result.uncovered);
    // The RMS is taken over covered posts only, and is 0 when none are covered; uncovered posts
    // are only counted.
    result.rms = covered ? std::sqrt(sum / static_cast<double>(covered)) : 0.0;
    return result;
}

void switchDistances(const float errors[3], float heightDivisor, float radius, float windowHeight,
                     float heightAngle, float pixels, float out[2])
{
    // A height error e seen across at distance d spans e / d * (H / 2) / tan(angle / 2)
    // pixels; the nearest tile point is at least (distance from the centre - radius) away.
    const double perUnit = windowHeight / 2.0 / std::tan(heightAngle / 2.0);
    for (int level = 0; level < 2; ++level) {
        const double e = errors[level + 1] / static_cast<double>(heightDivisor);
        // Solving e / d x perUnit = pixels gives d = e x perUnit / pixels. Adding the radius keeps
        // the nearest point beyond that distance. For example, e = 2 and 2 pixels gives radius +
        // 482.8. Each range uses the error of the coarser level being switched to.
        out[level] = static_cast<float>(radius + e * perUnit / pixels);
    }
    // Keeps the second range no shorter than the first.
    out[1] = std::max(out[1], out[0]);
}
