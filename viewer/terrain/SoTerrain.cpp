// Level-of-detail terrain node: simplify, triangulate and collect each level.
#include "viewer/terrain/SoTerrain.h"

#include "viewer/terrain/DEM.h"
#include "viewer/terrain/IVFile.h"
#include "viewer/terrain/MeshSimp.h"
#include "viewer/terrain/TriangleMain.h"

#include <Inventor/nodes/SoSeparator.h>

#include <algorithm>
#include <cstring>
#include <memory>

SO_NODE_SOURCE(SoTerrain)

void SoTerrain::initClass()
{
    if (getClassTypeId() == SoType::badType())
        SO_NODE_INIT_CLASS(SoTerrain, SoLOD, "LOD");
}

SoTerrain::SoTerrain()
{
    SO_NODE_CONSTRUCTOR(SoTerrain);
}

SoTerrain::SoTerrain(float q, float divisor, int minutes)
    : quality(q), heightDivisor(divisor), sizeMinutes(minutes)
{
    SO_NODE_CONSTRUCTOR(SoTerrain);
}

SoTerrain::~SoTerrain()
{
    DEM::freeGrid(grid);
}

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

void SoTerrain::fakeDEM()
{
    // 1201 samples per degree; the tile size comes from the scene file, so it is bounded.
    const double wanted = sizeMinutes / 60.0 * 1201;
    int n = 2;
    if (wanted > DEM::maxSize)
        n = DEM::maxSize;
    else if (wanted > 2)
        n = static_cast<int>(wanted);
    DEM::freeGrid(grid);
    size = n;
    grid = DEM::allocGrid(n);
    std::fill(grid[0], grid[0] + static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0f);
}

void SoTerrain::build()
{
    if (!grid)
        fakeDEM();
    removeAllChildren();
    static const float factors[3] = {1.0f, 3.0f, 10.0f};
    static const char *const names[3] = {"Level_0", "Level_1", "Level_2"};
    for (int level = 0; level < 3; ++level) {
        std::unique_ptr<OutFile> writer(new IVFile);
        writer->writeInitialParams();
        writer->startListOfNodes();
        MeshSimplifier simplifier(grid, writer.get(), size, heightDivisor);
        simplifier.simplifyMesh(quality * factors[level]);
        writer->finishListOfNodes();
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
