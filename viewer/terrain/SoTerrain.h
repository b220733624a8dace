// Level-of-detail terrain node: one tile's grid as three simplified, triangulated meshes.
#pragma once

#include <Inventor/nodes/SoLOD.h>
#include <Inventor/nodes/SoSubNode.h>

// Children after build(): separators "Level_0", "Level_1" and "Level_2", simplified at
// quality x 1, x 3 and x 10, each holding shape hints, coordinates and a face set. The
// caller sets the level-of-detail ranges.
class SoTerrain : public SoLOD {
    SO_NODE_HEADER(SoTerrain);

public:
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
    // Builds the three levels; replaces any built before. Without a grid, uses fakeDEM().
    void build();
    void buildCoordinates() {}
    void buildFaceSet() {}

    float getQuality() const { return quality; }
    float getMinHeight() const { return minHeight; }
    float getMaxHeight() const { return maxHeight; }
    float **getGrid() const { return grid; }
    int getSize() const { return size; }
    int getSizeMinutes() const { return sizeMinutes; }

protected:
    ~SoTerrain() override;

private:
    float quality = 0.0f;
    float minHeight = 0.0f;
    float maxHeight = 0.0f;
    float heightDivisor = 1.0f;
    float **grid = nullptr;
    int sizeMinutes = 0;
    int size = 0;
};
