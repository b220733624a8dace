// Coloured slice through one weather variable, movable by its edge handles.
#pragma once

#include "viewer/weather/SoPlaneable.h"

#include <Inventor/SbVec3f.h>

class SoMaterial;

class SoPlane : public SoPlaneable {
    SO_NODE_ABSTRACT_HEADER(SoPlane);

public:
    static void initClass();

    // grid: columns x levels x rows values, row fastest, then column, then level. Keeps every
    // second row and column. The caller builds the children with construct().
    SoPlane(const float *grid, int columns, int levels, int rows, SoXtWebViewer *owner,
            int orientation, float sx, float sy, float sz);

    // New samples: recolours when the shape is unchanged, else rebuilds mesh and handles.
    void setData(const float *grid, int columns, int levels, int rows);

    // Colour of sample (x, y, z) on the ramp from minValue (blue) to maxValue.
    SbVec3f getColor(int x, int y, int z);

    void constructContent() override;
    void updateValues() override;

    float *values;         // dimX x dimY x dimZ samples, (x, y, z) at y*dimZ*dimX + x*dimZ + z
    SoMaterial *material;  // per-vertex diffuse colours of the mesh
    SbVec3f colorMap[256]; // the colour ramp
    float maxValue;        // largest sample that is not missing
    float minValue;        // smallest sample that is not missing

    // Grid values above 1e31 mark missing data (the files use 1e35).
    static bool isMissing(float value);

protected:
    ~SoPlane() override;

private:
    void sample(const float *grid, int columns, int levels, int rows);
    SbVec3f pointColor(int j, int b);
};
