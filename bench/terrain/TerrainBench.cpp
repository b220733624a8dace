// Time and memory to mesh one 301 x 301 terrain tile, against the bare triangulation and
// a naive full-grid mesh measured in the same run.
#include "bench/terrain/MesherBench.h"
#include "tools/mksample/FractalTerrain.h"
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/IVFile.h"
#include "viewer/terrain/MeshSimp.h"
#include "viewer/terrain/SoTerrain.h"
#include "viewer/terrain/TriangleMain.h"

#include <Inventor/SoDB.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoSeparator.h>

extern "C" {
#include <triangle.h>
}

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// Heap accounting: every allocation of the process (Coin and Triangle included) passes
// through these, so the peak above a baseline is the memory one tile needs.
extern "C" void *__libc_malloc(std::size_t);
// These are glibc's own allocator entry points; calling them lets the overrides below reach the
// real heap without re-entering themselves.
extern "C" void *__libc_calloc(std::size_t, std::size_t);
extern "C" void *__libc_realloc(void *, std::size_t);
extern "C" void *__libc_memalign(std::size_t, std::size_t);
extern "C" void __libc_free(void *);

// Both counters are in usable bytes as malloc_usable_size reports them, which can exceed what the
// caller asked for. heapPeak only rises inside noteAlloc, so main lowers it to heapInUse before
// each measurement it wants to read.
long long heapInUse = 0;
long long heapPeak = 0;

namespace {
// A null result counts nothing, so a failed allocation leaves both counters alone. It returns p so
// that each override can wrap its libc call in a single expression.
void *noteAlloc(void *p)
{
    if (p) {
        heapInUse += static_cast<long long>(malloc_usable_size(p));
        heapPeak = std::max(heapPeak, heapInUse);
    }
    return p;
}
// Called before the block is released, because malloc_usable_size cannot be asked about freed
// memory.
void noteFree(void *p)
{
    if (p)
        heapInUse -= static_cast<long long>(malloc_usable_size(p));
}
} // namespace

extern "C" void *malloc(std::size_t n)
{
    return noteAlloc(__libc_malloc(n));
}
extern "C" void *calloc(std::size_t n, std::size_t m)
{
    return noteAlloc(__libc_calloc(n, m));
}
extern "C" void *realloc(void *old, std::size_t n)
{
    // The old block's size has to be read before the call, since a successful realloc may release
    // or move it.
    const long long oldSize = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
    void *p = __libc_realloc(old, n);
    // On failure with n > 0 the old block stays live, so neither counter changes. Otherwise the
    // old size is removed and the new usable size is added. For example, an old usable size of 24
    // and a new one of 104 raise heapInUse by 80.
    if (p || n == 0) {
        heapInUse -= oldSize;
        noteAlloc(p);
    }
    return p;
}
extern "C" void *memalign(std::size_t alignment, std::size_t n)
{
    return noteAlloc(__libc_memalign(alignment, n));
}
extern "C" void *aligned_alloc(std::size_t alignment, std::size_t n)
{
    return noteAlloc(__libc_memalign(alignment, n));
}
extern "C" int posix_memalign(void **out, std::size_t alignment, std::size_t n)
{
    // On failure it returns the ENOMEM value directly and leaves *out untouched.
    void *p = noteAlloc(__libc_memalign(alignment, n));
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
extern "C" void free(void *p)
{
    // The size must be subtracted first, because once __libc_free has run the block can no longer
    // be measured.
    noteFree(p);
    __libc_free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

// The levels use quality times each factor as their error bound, giving 0.8, 2.4 and 8.0. An odd
// number of repeats makes the median a single run.
const int tileSide = 301;
const float quality = 0.8f;
const float factors[3] = {1.0f, 3.0f, 10.0f};
const int repeats = 31;

// Median wall time of `repeats` runs of f, in milliseconds.
double medianMs(const std::function<void()> &f)
{
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        f();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 31 sorted runs this is index 15, the middle one.
    return times[times.size() / 2];
}

struct Points {
    // count + 1 entries are copied, so index 0 is unused and the points are 1..count. bareTriangle
    // reads from index 1 for this reason.
    std::vector<int> rows, cols; // 1-based, as the simplifier records them
    std::vector<SbVec3f> nodes;
    std::vector<int> faces; // a, b, c per triangle
    int count = 0;
};

// One level's simplification result, kept for replaying its later stages.
Points simplifyLevel(float **grid, float threshold)
{
    IVFile writer;
    writer.startListOfNodes();
    // The simplifier writes its kept points into the writer's node list during simplifyMesh. Its
    // row and column arrays are read afterwards for the triangulation.
    MeshSimplifier simplifier(grid, &writer, tileSide, 1.0f);
    simplifier.simplifyMesh(threshold);
    writer.finishListOfNodes();
    Points p;
    p.count = simplifier.getNotRemovedCounter();
    p.rows.assign(simplifier.getRows(), simplifier.getRows() + p.count + 1);
    p.cols.assign(simplifier.getCols(), simplifier.getCols() + p.count + 1);
    // The nodes are kept so the main loop can replay them and time the writer on its own.
    const SoMFVec3f &field = writer.getCoords()->point;
    for (int i = 0; i < field.getNum(); ++i)
        p.nodes.push_back(field[i]);
    writer.startListOfFaces();
    trianglemain(p.count, &writer, p.rows.data(), p.cols.data());
    writer.finishListOfFaces();
    const SoMFInt32 &index = writer.getFaces()->coordIndex;
    // An indexed face set stores four entries per triangle, the last being the face terminator.
    // Stepping by 4 keeps only the three corners.
    for (int i = 0; i < index.getNum(); i += 4)
        p.faces.insert(p.faces.end(), {index[i], index[i + 1], index[i + 2]});
    return p;
}

// The bare library call on the same input, with the same switches and no writer.
int bareTriangle(const Points &p)
{
    // Point k is packed as an x, y pair at slots 2(k-1) and 2(k-1)+1. For example, point 1 goes to
    // slots 0 and 1.
    std::vector<REAL> coords(2 * static_cast<std::size_t>(p.count));
    for (int k = 1; k <= p.count; ++k) {
        coords[2 * (k - 1)] = p.rows[k];
        coords[2 * (k - 1) + 1] = p.cols[k];
    }
    // Zero-initialised so every list pointer that Triangle reads or fills starts out null.
    triangulateio in{};
    in.pointlist = coords.data();
    in.numberofpoints = p.count;
    triangulateio out{};
    char switches[] = "QNBP";
    triangulate(switches, &in, &out, nullptr);
    // The count is read before the output triangles are freed.
    const int triangles = out.numberoftriangles;
    trifree(out.trianglelist);
    return triangles;
}

// Every sample a mesh point, every cell two triangles, written into the same fields.
void naiveFullGrid(float **grid)
{
    IVFile writer;
    // Unlike simplifyLevel, this also writes the initial parameters, so the naive figure includes
    // them.
    writer.writeInitialParams();
    writer.startListOfNodes();
    for (int r = 0; r < tileSide; ++r)
        for (int c = 0; c < tileSide; ++c)
            writer.writeNode(static_cast<int>((tileSide - c - 1) * 10.05),
                             static_cast<int>(r * 10.05), grid[r][c]);
    writer.finishListOfNodes();
    writer.startListOfFaces();
    for (int r = 0; r + 1 < tileSide; ++r) {
        for (int c = 0; c + 1 < tileSide; ++c) {
            // a is the row-major index of sample (r, c). The cell is split into (a, a+301, a+1)
            // and (a+1, a+301, a+302); at r = c = 0 these are 0, 301, 1 and 1, 301, 302.
            const int a = r * tileSide + c;
            writer.writeFace(a, a + tileSide, a + 1);
            writer.writeFace(a + 1, a + tileSide, a + tileSide + 1);
        }
    }
    writer.finishListOfFaces();
}

// This part measures the drop-along-lines simplifier, whatever the environment chooses.
SoTerrain *simplifyingTerrain()
{
    SoTerrain *terrain = new SoTerrain(quality, 1.0f, 15);
    TerrainMeshSettings settings;
    settings.mesher = TerrainMeshSettings::Simplifier;
    terrain->setMeshSettings(settings);
    return terrain;
}

} // namespace

int main(int argc, char **argv)
{
    // Inventor's database and the terrain node class must both be registered before any node or
    // field is created.
    SoDB::init();
    SoTerrain::initClass();
    // --frames: only the frame times.
    if (argc > 1 && std::string(argv[1]) == "--frames") {
        runFrameBench();
        return 0;
    }

    float **grid = DEM::allocGrid(tileSide);
    // A fixed seed makes every run mesh the same tile.
    fractal::fill(grid, tileSide, 2024);
    float lowest = grid[0][0], highest = grid[0][0];
    for (int i = 0; i < tileSide * tileSide; ++i) {
        lowest = std::min(lowest, grid[0][i]);
        highest = std::max(highest, grid[0][i]);
    }
    std::printf("tile: %d x %d fractal terrain, heights %.0f .. %.0f m, quality %.1f, %d runs "
                "(median)\n\n",
                tileSide, tileSide, lowest, highest, quality, repeats);

    double sumSimplify = 0, sumTriangulate = 0, sumNodes = 0, sumBare = 0;
    std::printf("%-7s %9s %9s %9s %13s %13s %13s %11s\n", "level", "threshold", "points",
                "triangles", "simplify ms", "triangulate", "bare Triangle", "nodes ms");
    for (int level = 0; level < 3; ++level) {
        // For example, level 1 gives 0.8 × 3 = 2.4.
        const float threshold = quality * factors[level];
        const Points p = simplifyLevel(grid, threshold);
        const int triangles = static_cast<int>(p.faces.size() / 3);

        // Simplification alone: the simplifier with its writer, less the writer's share
        // (measured below by replaying the same points).
        const double simplifyWithNodes = medianMs([&] {
            IVFile writer;
            writer.startListOfNodes();
            MeshSimplifier simplifier(grid, &writer, tileSide, 1.0f);
            simplifier.simplifyMesh(threshold);
            writer.finishListOfNodes();
        });
        const double pointNodes = medianMs([&] {
            IVFile writer;
            writer.startListOfNodes();
            for (const SbVec3f &v : p.nodes)
                writer.writeNode(static_cast<int>(v[0]), static_cast<int>(v[2]), v[1]);
            writer.finishListOfNodes();
        });
        // Triangulation through trianglemain, less the writer's share of the faces.
        const double triangulateWithFaces = medianMs([&] {
            IVFile writer;
            writer.startListOfFaces();
            // The const_casts are needed because trianglemain takes non-const pointers while p is
            // const here.
            trianglemain(p.count, &writer, const_cast<int *>(p.rows.data()),
                         const_cast<int *>(p.cols.data()));
            writer.finishListOfFaces();
        });
        const double faceNodes = medianMs([&] {
            IVFile writer;
            writer.startListOfFaces();
            for (std::size_t i = 0; i < p.faces.size(); i += 3)
                writer.writeFace(p.faces[i], p.faces[i + 1], p.faces[i + 2]);
            writer.finishListOfFaces();
        });
        int bareCount = 0;
        const double bare = medianMs([&] { bareCount = bareTriangle(p); });
        // A mismatch is only reported; the timings are still printed.
        if (bareCount != triangles)
            std::printf("triangle counts differ: %d against %d\n", triangles, bareCount);

        // Each figure is a difference of two separate medians. For example, 12.0 ms with the
        // writer and 2.5 ms of replay gives 9.5 ms.
        const double simplify = simplifyWithNodes - pointNodes;
        const double triangulate = triangulateWithFaces - faceNodes;
        const double nodes = pointNodes + faceNodes;
        std::printf("Level_%d %9.1f %9d %9d %13.2f %13.2f %13.2f %11.2f\n", level, threshold,
                    p.count, triangles, simplify, triangulate, bare, nodes);
        sumSimplify += simplify;
        sumTriangulate += triangulate;
        sumNodes += nodes;
        sumBare += bare;
    }
    std::printf("%-7s %9s %9s %9s %13.2f %13.2f %13.2f %11.2f\n\n", "total", "", "", "",
                sumSimplify, sumTriangulate, sumBare, sumNodes);

    // The whole tile as the chunk builds it: copy the grid, three levels, node assembly.
    // Releasing the node afterwards is not part of the time.
    std::vector<double> buildTimes;
    // Creation, ref, copyGrid and build fall inside the timed span. unref comes after the
    // timestamp, and dropping the last reference releases the node outside the timing. medianMs
    // cannot be used because of that split.
    for (int i = 0; i < repeats; ++i) {
        const auto start = Clock::now();
        SoTerrain *terrain = simplifyingTerrain();
        terrain->ref();
        terrain->copyGrid(grid, tileSide);
        terrain->build();
        buildTimes.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        terrain->unref();
    }
    std::sort(buildTimes.begin(), buildTimes.end());
    const double build = buildTimes[buildTimes.size() / 2];
    const double naive = medianMs([&] { naiveFullGrid(grid); });
    std::printf("SoTerrain::build, three levels:        %8.2f ms\n", build);
    std::printf("  of which bare Triangle (the floor):  %8.2f ms\n", sumBare);
    // For example, a build of 30 ms against 20 ms of bare Triangle gives 10 ms, which is 50 %.
    std::printf("  everything around the triangulation: %8.2f ms (%.0f %% of the bare "
                "Triangle time)\n",
                build - sumBare, 100.0 * (build - sumBare) / sumBare);
    std::printf("naive full-grid mesh, one level:       %8.2f ms, %d points, %d triangles\n\n",
                naive, tileSide * tileSide, 2 * (tileSide - 1) * (tileSide - 1));

    // Peak heap for one tile above what was in use before it.
    const long long before = heapInUse;
    // Lowering the peak to the current use makes heapPeak - before the rise caused by this tile
    // alone.
    heapPeak = heapInUse;
    {
        SoTerrain *terrain = simplifyingTerrain();
        terrain->ref();
        terrain->copyGrid(grid, tileSide);
        terrain->build();
        // Both values are read before unref, so kept is what the built node still holds.
        const double peak = static_cast<double>(heapPeak - before);
        const double kept = static_cast<double>(heapInUse - before);
        terrain->unref();
        std::printf("peak heap while building one tile:     %8.2f MB\n", peak / 1048576.0);
        std::printf("heap held by the finished tile:        %8.2f MB\n", kept / 1048576.0);
    }
    // Reset again so the naive mesh's peak excludes the tile measured above.
    heapPeak = heapInUse;
    const long long beforeNaive = heapInUse;
    naiveFullGrid(grid);
    std::printf("peak heap of the naive full-grid mesh: %8.2f MB\n",
                static_cast<double>(heapPeak - beforeNaive) / 1048576.0);

    // The grid is released before runMesherBench, which works on the tile named by GIS_REAL_TILE.
    DEM::freeGrid(grid);

    runMesherBench(GIS_REAL_TILE);
    return 0;
}
