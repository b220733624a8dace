// Level-of-detail terrain node: one tile's grid as three simplified, triangulated meshes.
#pragma once

#include "viewer/terrain/TerrainLevels.h"

#include <Inventor/nodes/SoLOD.h>
#include <Inventor/nodes/SoSubNode.h>

// Children after build(): separators "Level_0", "Level_1" and "Level_2", each holding shape
// hints, coordinates and a face set.
//
// With the greedy mesher (the default) each level is within its error bound of every
// sample, and build() also sets the level-of-detail centre (the middle of the tile) and
// ranges: a level gives way to the next coarser one only where that level's error bound
// spans at most `switchPixels` pixels on the tile's nearest point in the default window.
// With the simplifier the levels are simplified at quality x 1, x 3 and x 10 and the
// caller sets the ranges.
class SoTerrain : public SoLOD {
    SO_NODE_HEADER(SoTerrain);

public:
    // The viewer's default window (its drawing area is 400 pixels high), the perspective
    // camera's vertical field of view, and the largest tolerated jump on a level switch.
    static constexpr float windowHeight = 400.0f;
    static constexpr float heightAngle = 0.785398163f;
    static constexpr float switchPixels = 2.0f;

    static void initClass();

    SoTerrain();
    // `heightDivisor` is the vertical scale; samples are divided by it.
    SoTerrain(float quality, float heightDivisor, int sizeMinutes);

    // Takes N = n and a copy of the n x n samples (rows north to south, columns east to
    // west). A side outside 2 .. DEM::maxSize or a null grid gives the flat grid of
    // fakeDEM() instead, so that a bad tile never reaches the simplifier.
    void copyGrid(float **grid, int n);
    // A flat grid of zeros with 1201 samples per degree of the tile size (at least 2, at
    // most DEM::maxSize). Allocation failure: "Cannot allocate memory\n", exit status 1.
    void fakeDEM();
    // Takes over a grid made by DEM::allocGrid (n x n, as copyGrid) without copying it.
    void adoptGrid(float **grid, int n);
    // Builds the three levels; replaces any built before. Without a grid, uses fakeDEM().
    void build();

    // Whether the levels of `settings` can be meshed away from Inventor (meshLevels, on any
    // thread) and then handed to buildFromLevels; the simplifier writes through Inventor
    // nodes and can only run in build().
    static bool meshesOffThread(const TerrainMeshSettings &settings);
    // The greedy levels of an n x n grid, ordered for drawing. Touches no Inventor state.
    static void meshLevels(const float *const *grid, int n, const TerrainMeshSettings &settings,
                           TerrainLevel levels[3]);
    // Builds the three level nodes from levels that meshLevels made from this node's grid
    // with this node's settings: the same nodes as build().
    void buildFromLevels(const TerrainLevel levels[3]);
    void buildCoordinates() {}
    void buildFaceSet() {}

    // The mesher and error bounds; taken from the environment at construction
    // (TerrainMeshSettings::fromEnvironment) and used by the next build().
    void setMeshSettings(const TerrainMeshSettings &s) { settings = s; }
    const TerrainMeshSettings &getMeshSettings() const { return settings; }

    float getQuality() const { return quality; }
    float getMinHeight() const { return minHeight; }
    float getMaxHeight() const { return maxHeight; }
    float **getGrid() const { return grid; }
    int getSize() const { return size; }
    int getSizeMinutes() const { return sizeMinutes; }

protected:
    ~SoTerrain() override;

private:
    void buildSimplified();
    void buildErrorBounded();

    float quality = 0.0f;
    float minHeight = 0.0f;
    float maxHeight = 0.0f;
    float heightDivisor = 1.0f;
    float **grid = nullptr;
    int sizeMinutes = 0;
    int size = 0;
    TerrainMeshSettings settings;
};
