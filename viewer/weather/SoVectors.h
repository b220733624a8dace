// Plane of wind arrows through the weather volume, movable by its edge handles.
#pragma once

#include "viewer/weather/SoPlaneable.h"

#include <Inventor/SbVec3f.h>

class SoCoordinate3;

class SoVectors : public SoPlaneable {
    SO_NODE_ABSTRACT_HEADER(SoVectors);

public:
    static void initClass();

    // u, v, w: the X, Y and Z components, each columns x levels x rows values in the weather
    // grid layout (row fastest). The caller builds the children with construct().
    SoVectors(const float *u, const float *v, const float *w, int columns, int levels, int rows,
              SoXtWebViewer *owner, int orientation, float sx, float sy, float sz);

    // New component grids: moves the end points when the shape is unchanged, else rebuilds.
    void setData(const float *u, const float *v, const float *w, int columns, int levels, int rows);
    // Recomputes both end points of every arrow of the plane.
    void setCoordinates();
    // Sets missing (beyond +-1e10) components to 0 and computes referenceMagnitude.
    void findMinMax();
    // Allocates dimX x dimY x dimZ floats and copies them from source.
    void copyArray(float *&destination, const float *source);
    // The arrow of (column x, level y, row z): 30 units of a component span one grid spacing.
    SbVec3f arrow(int x, int y, int z);

    void constructContent() override;
    void updateValues() override;

    float *uValues;             // X components
    float *vValues;             // Y components
    float *wValues;             // Z components
    float referenceMagnitude;   // 0 when every vector is zero
    SoCoordinate3 *coordinates; // base and tip of every arrow

protected:
    ~SoVectors() override;
};
