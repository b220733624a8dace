// Level-of-detail terrain node: simplify, triangulate and collect each level.
#include "viewer/terrain/SoTerrain.h"

#include "viewer/terrain/DEM.h"
#include "viewer/terrain/IVFile.h"
#include "viewer/terrain/MeshSimp.h"
#include "viewer/terrain/TriangleMain.h"

#include <Inventor/nodes/SoSeparator.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

SO_NODE_SOURCE(SoTerrain)

void SoTerrain::initClass()
{
    // A repeated call is a no-op, so any class that registers this node as part of its own
    // registration can call it again; the node is registered under the parent SoLOD.
    if (getClassTypeId() == SoType::badType())
        SO_NODE_INIT_CLASS(SoTerrain, SoLOD, "LOD");
}

// The mesher and error bounds are read from the environment at every construction, so each node
// takes the values current at the time it is made.
SoTerrain::SoTerrain() : settings(TerrainMeshSettings::fromEnvironment())
{
    SO_NODE_CONSTRUCTOR(SoTerrain);
}

SoTerrain::SoTerrain(float q, float divisor, int minutes)
    : quality(q), heightDivisor(divisor), sizeMinutes(minutes),
      settings(TerrainMeshSettings::fromEnvironment())
{
    SO_NODE_CONSTRUCTOR(SoTerrain);
}

SoTerrain::~SoTerrain()
{
    DEM::freeGrid(grid);
}

// Each row is copied separately, so the source rows need not be one block. A rejected grid is not
// copied; the node gets the flat grid instead.
void SoTerrain::copyGrid(float **g, int n)
{
    if (!g || n < 2 || n > DEM::maxSize) {
        fakeDEM();
        return;
    }
    DEM::freeGrid(grid);
    size = n;
    grid = DEM::allocGrid(n);
    for (int i = 0; i < n; ++i)
        std::memcpy(grid[i], g[i], sizeof(float) * static_cast<std::size_t>(n));
}

// Ownership always passes to this node: a rejected grid is freed here, and an accepted one
// replaces, and frees, the previous grid.
void SoTerrain::adoptGrid(float **g, int n)
{
    if (!g || n < 2 || n > DEM::maxSize) {
        DEM::freeGrid(g);
        fakeDEM();
        return;
    }
    DEM::freeGrid(grid);
    size = n;
    grid = g;
}

void SoTerrain::fakeDEM()
{
    // 1201 samples per degree; the tile size comes from the scene file, so it is bounded.
    const double wanted = sizeMinutes / 60.0 * 1201;
    // The side is the floor of the wanted sample count, between 2 and DEM::maxSize. For example,
    // 15 minutes gives 0.25 x 1201 = 300.25, so n = 300. Zero minutes gives n = 2.
    int n = 2;
    if (wanted > DEM::maxSize)
        n = DEM::maxSize;
    else if (wanted > 2)
        n = static_cast<int>(wanted);
    DEM::freeGrid(grid);
    size = n;
    grid = DEM::allocGrid(n);
    // The n x n zeros are written as one run starting at grid[0].
    std::fill(grid[0], grid[0] + static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0f);
}

void SoTerrain::build()
{
    if (!grid)
        fakeDEM();
    // Clearing the children first means a second build replaces the levels instead of appending
    // three more.
    removeAllChildren();
    if (settings.mesher == TerrainMeshSettings::Simplifier)
        buildSimplified();
    else
        buildErrorBounded();
}

void SoTerrain::buildSimplified()
{
    // Level 0 is simplified at the given quality, and levels 1 and 2 at three and ten times that
    // value.
    static const float factors[3] = {1.0f, 3.0f, 10.0f};
    static const char *const names[3] = {"Level_0", "Level_1", "Level_2"};
    for (int level = 0; level < 3; ++level) {
        std::unique_ptr<OutFile> writer(new IVFile);
        writer->writeInitialParams();
        writer->startListOfNodes();
        MeshSimplifier simplifier(grid, writer.get(), size, heightDivisor);
        simplifier.simplifyMesh(quality * factors[level]);
        writer->finishListOfNodes();
        // Only the finest level's extremes are kept, so the reported heights match the most
        // detailed mesh.
        if (level == 0) {
            minHeight = writer->getMinHeight();
            maxHeight = writer->getMaxHeight();
        }
        writer->startListOfFaces();
        trianglemain(simplifier.getNotRemovedCounter(), writer.get(), simplifier.getRows(),
                     simplifier.getCols());
        writer->finishListOfFaces();
        writer->finishFile();
        writer->getRoot()->setName(names[level]);
        addChild(writer->getRoot());
    }
}

bool SoTerrain::meshesOffThread(const TerrainMeshSettings &s)
{
    // Only the greedy mesher can run away from the Inventor nodes. Any other setting must go
    // through build().
    return s.mesher == TerrainMeshSettings::Greedy;
}

void SoTerrain::meshLevels(const float *const *g, int n, const TerrainMeshSettings &s,
                           TerrainLevel levels[3])
{
    buildGreedyLevels(g, n, s.errors, levels);
    // The mesher leaves triangles and vertices in the order of its insertions, scattered
    // over the tile; the software renderer draws spatially coherent ones much faster.
    for (int level = 0; level < 3; ++level)
        orderForDrawing(levels[level], n);
}

// Both halves run here on the calling thread. This is the synchronous path of the greedy mesher.
void SoTerrain::buildErrorBounded()
{
    TerrainLevel levels[3];
    meshLevels(grid, size, settings, levels);
    buildFromLevels(levels);
}

void SoTerrain::buildFromLevels(const TerrainLevel levels[3])
{
    removeAllChildren();
    // Without a grid the node is left with no children, and its centre and ranges are left
    // unchanged.
    if (!grid)
        return;
    static const char *const names[3] = {"Level_0", "Level_1", "Level_2"};
    for (int level = 0; level < 3; ++level) {
        const TerrainLevel &mesh = levels[level];
        std::unique_ptr<OutFile> writer(new IVFile);
        writer->writeInitialParams();
        writer->startListOfNodes();
        // The same placement as the simplifier's points.
        for (int v = 0; v < mesh.vertexCount(); ++v) {
            const int r = mesh.rows[static_cast<std::size_t>(v)];
            const int c = mesh.cols[static_cast<std::size_t>(v)];
            // Columns are mirrored, so column 0 (the east edge) lands at the largest first
            // coordinate. For example, with size 300, c = 0 gives 299 x sampleDistance. Both
            // planar coordinates are truncated to int.
            writer->writeNode(static_cast<int>((size - c - 1) * BaseMeshSimplifier::sampleDistance),
                              static_cast<int>(r * BaseMeshSimplifier::sampleDistance),
                              grid[r][c] / heightDivisor);
        }
        writer->finishListOfNodes();
        if (level == 0) {
            minHeight = writer->getMinHeight();
            maxHeight = writer->getMaxHeight();
        }
        writer->startListOfFaces();
        // Indices are taken three at a time, and any incomplete trailing group is ignored.
        for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
            writer->writeFace(mesh.triangles[t], mesh.triangles[t + 1], mesh.triangles[t + 2]);
        writer->finishListOfFaces();
        writer->finishFile();
        writer->getRoot()->setName(names[level]);
        addChild(writer->getRoot());
    }

    // Distances are measured from the middle of the tile; no point of it lies farther from
    // there than `radius`, so the nearest point is at most that much closer than the centre.
    const float half = static_cast<float>((size - 1) * BaseMeshSimplifier::sampleDistance / 2.0);
    const float midHeight = (minHeight + maxHeight) / 2.0f;
    const float halfRise = (maxHeight - minHeight) / 2.0f;
    // Heights that are not finite fall back to 0, so the centre stays usable.
    center.setValue(half, std::isfinite(midHeight) ? midHeight : 0.0f, half);
    // The radius is the distance from the centre to a corner of the tile's bounding box: the
    // planar half-diagonal combined with half the height span.
    const float radius =
        std::sqrt(2.0f * half * half + (std::isfinite(halfRise) ? halfRise * halfRise : 0.0f));
    // The error bounds are in sample units, so they are divided by the vertical scale. A zero or
    // non-finite scale counts as 1, and a negative scale counts by its magnitude.
    const float divisor =
        std::isfinite(heightDivisor) && heightDivisor != 0.0f ? std::fabs(heightDivisor) : 1.0f;
    float distances[2];
    switchDistances(settings.errors, divisor, radius, windowHeight, heightAngle, switchPixels,
                    distances);
    // Two ranges for three children: below the first distance SoLOD draws Level_0, between the two
    // distances Level_1, and beyond the second Level_2.
    range.setNum(2);
    range.set1Value(0, distances[0]);
    range.set1Value(1, distances[1]);
}
