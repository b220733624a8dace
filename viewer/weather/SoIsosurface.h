// Isosurface of one weather grid at one level, as a triangle strip with vertex normals.
#pragma once

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSubNode.h>

class SoIsosurface : public SoSeparator {
    SO_NODE_ABSTRACT_HEADER(SoIsosurface);

public:
    static void initClass();

    // grid: columns x levels x rows values, row fastest, then column, then level; copied, so
    // the caller may reuse its buffer at once. Builds the surface at once; a grid without a
    // crossing (or of fewer than two points along an axis) gives an empty node.
    SoIsosurface(const float *values, int nColumns, int nLevels, int nRows, float isoLevel,
                 float sx, float sy, float sz);

    // Builds the node's children from the grid.
    void doTheJob();

    float *grid;                        // owned copy
    float level;                        // the iso level
    int columns;                        // marching-cubes x
    int levels;                         // marching-cubes z
    int rows;                           // marching-cubes y
    float xSpacing, ySpacing, zSpacing; // scene distance between grid points along X, Y, Z

protected:
    ~SoIsosurface() override;
};
