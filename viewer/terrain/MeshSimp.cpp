// Mesh simplification by dropping samples close to the line through their neighbours.
#include "viewer/terrain/MeshSimp.h"

#include "viewer/gis/Fatal.h"
#include "viewer/gis/GeoPoint.h"
#include "viewer/terrain/OutFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

// Scene units between neighbouring samples. outputPoint() multiplies grid steps by it and
// truncates the result to whole units.
const double BaseMeshSimplifier::sampleDistance = 10.05;

BaseMeshSimplifier::BaseMeshSimplifier(float **g, OutFile *o, int n, float divisor)
    : out(o), size(n), grid(g), heightDivisor(divisor)
{
    try {
        // Room for the usual output; the records grow when a tile keeps more.
        const std::size_t expected = static_cast<std::size_t>(n > 0 ? n : 0) * 8 + 16;
        rows.reserve(expected);
        cols.reserve(expected);
        // Filler at index 0. notRemoved counts points from 1, so point k is recorded at index k.
        rows.push_back(0);
        cols.push_back(0);
    } catch (const std::bad_alloc &) {
        fatal("Cannot allocate memory!", nullptr);
    }
}

BaseMeshSimplifier::~BaseMeshSimplifier() = default;

void BaseMeshSimplifier::simplifyMesh(float)
{
    fatal("Abstract mesh simplification!", nullptr);
}

int BaseMeshSimplifier::outputPoint(int r, int c)
{
    // Columns are mirrored: column size - 1 lands at x = 0 and column 0 lands farthest out. With
    // size 5, column 0 gives (int)(4 * 10.05) = 40.
    const int x = static_cast<int>((size - c - 1) * sampleDistance);
    const int z = static_cast<int>(r * sampleDistance);
    out->writeNode(x, z, grid[r][c] / heightDivisor);
    // Counted before recording, so the returned count equals the index that the row and column
    // get.
    ++notRemoved;
    try {
        rows.push_back(r);
        cols.push_back(c);
    } catch (const std::bad_alloc &) {
        fatal("Cannot allocate memory!", nullptr);
    }
    return notRemoved;
}

// Direction k steps by (dx[k], dy[k]) in (row, column). Each predecessor (r - dx, c - dy) lies
// earlier in row-major order, even the anti-diagonal's (r - 1, c + 1), so a single raster pass
// already knows the runs it reads.
const int MeshSimplifier::dx[4] = {1, 1, 0, 1};
const int MeshSimplifier::dy[4] = {0, 1, 1, -1};

MeshSimplifier::MeshSimplifier(float **g, OutFile *o, int n, float divisor)
    : BaseMeshSimplifier(g, o, n, divisor)
{
    try {
        const std::size_t side = static_cast<std::size_t>(n > 0 ? n : 0);
        // Four run counters per sample, all starting at 0, which means the predecessor was kept.
        runs.assign(side * side * 4, 0);
    } catch (const std::bad_alloc &) {
        fatal("Cannot allocate memory!", nullptr);
    }
}

void MeshSimplifier::simplifyMesh(float threshold)
{
    const int n = size;
    if (n < 1)
        return;
    // A second pass must not start from the border runs of the first: they would reach
    // back past the edge of the grid.
    if (passes++ > 0)
        std::fill(runs.begin(), runs.end(), 0);
    // Interior points are written first, then the fixed pattern, the border lines and the corners.
    // Border runs use slot 2 on columns 0 and n - 1 and slot 0 on rows 0 and n - 1, cells the
    // interior pass only reads.
    simplifyInterior(threshold);
    outputFixedPattern();
    // Each border line is tested only along itself. Its first sample's predecessor is a corner,
    // whose run stays 0, so F starts at the corner.
    for (int r = 1; r <= n - 2; ++r) {
        simplifyBorderSample(r, 0, 1, 0, 2, threshold);     // east column
        simplifyBorderSample(r, n - 1, 1, 0, 2, threshold); // west column
    }
    for (int c = 1; c <= n - 2; ++c) {
        simplifyBorderSample(0, c, 0, 1, 0, threshold);     // north row
        simplifyBorderSample(n - 1, c, 0, 1, 0, threshold); // south row
    }
    outputPoint(0, 0);
    outputPoint(0, n - 1);
    outputPoint(n - 1, n - 1);
    outputPoint(n - 1, 0);
}

void MeshSimplifier::simplifyInterior(float threshold)
{
    const int n = size;
    // Offset from a cell's run record to its predecessor's along each direction.
    const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(n) * 4;
    // Predecessor offsets for k = 0..3 are the cell above, above-left, left and above-right.
    // Adding k then reads that cell's run in the same direction.
    const std::ptrdiff_t back[4] = {-stride, -stride - 4, -4, -stride + 4};
    for (int r = 1; r <= n - 2; ++r) {
        int *cell = &runs[(static_cast<std::size_t>(r) * static_cast<std::size_t>(n) + 1) * 4];
        for (int c = 1; c <= n - 2; ++c, cell += 4) {
            const float hp = grid[r][c];
            int k = 0;
            for (; k < 4; ++k) {
                // F is the last sample retained along this direction, Q the next one.
                const int s = cell[back[k] + k];
                // With s dropped samples behind the predecessor, F lies s + 1 steps back and Q one
                // step ahead, so F to Q spans s + 2 steps. For example, s = 2 puts F three steps
                // back and passes 4.
                const float hf = grid[r - dx[k] * (s + 1)][c - dy[k] * (s + 1)];
                const float hq = grid[r + dx[k]][c + dy[k]];
                const float measure =
                    crossProductOf1dx(hp - hq, static_cast<float>(s + 2), hq - hf);
                if (std::fabs(measure) < threshold) {
                    cell[k] = s + 1;
                    break;
                }
            }
            // No direction passed, so the sample is kept and its runs restart, and later tests
            // along every direction measure from it.
            if (k == 4) {
                cell[0] = cell[1] = cell[2] = cell[3] = 0;
                outputPoint(r, c);
                continue;
            }
            // Dropped: the remaining directions extend their runs without a test.
            for (++k; k < 4; ++k)
                cell[k] = cell[back[k] + k] + 1;
        }
    }
}

void MeshSimplifier::outputFixedPattern()
{
    const int n = size;
    if (n - 1 >= 2) {
        // Every fifth sample of each border line is kept from 1, every tenth of the ring 5 samples
        // in from 5, and every twentieth of the ring 10 in from 10. These are drawn only when n is
        // at least 3, 11 and 21 respectively.
        for (int t = 1; t < n - 1; t += 5) {
            outputPoint(t, 0);
            outputPoint(t, n - 1);
            outputPoint(0, t);
            outputPoint(n - 1, t);
        }
    }
    if (n - 5 >= 6) {
        for (int t = 5; t < n - 5; t += 10) {
            outputPoint(t, 5);
            outputPoint(t, n - 5);
            outputPoint(5, t);
            outputPoint(n - 5, t);
        }
    }
    if (n - 10 >= 11) {
        for (int t = 10; t < n - 10; t += 20) {
            outputPoint(t, 10);
            outputPoint(t, n - 10);
            outputPoint(10, t);
            outputPoint(n - 10, t);
        }
    }
}

void MeshSimplifier::simplifyBorderSample(int r, int c, int dr, int dc, int slot, float threshold)
{
    // s is the run ending at the predecessor, so F lies s + 1 steps back along the line.
    const int s = run(r - dr, c - dc, slot);
    const float hp = grid[r][c];
    const float hf = grid[r - dr * (s + 1)][c - dc * (s + 1)];
    const float hq = grid[r + dr][c + dc];
    const float measure = crossProductOf1dx(hp - hq, static_cast<float>(s + 2), hq - hf);
    if (std::fabs(measure) < threshold) {
        run(r, c, slot) = s + 1;
    } else {
        run(r, c, slot) = 0;
        outputPoint(r, c);
    }
}
