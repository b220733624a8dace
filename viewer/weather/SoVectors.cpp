// Plane of wind arrows: component grids, arrow end points and the line set that draws them.
#include "viewer/weather/SoVectors.h"

#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedLineSet.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cmath>
#include <cstring>
#include <vector>

SO_NODE_ABSTRACT_SOURCE(SoVectors);

void SoVectors::initClass()
{
    // The parent registers first because this type is derived from SoPlaneable's.
    SoPlaneable::initClass();
    if (classTypeId == SoType::badType())
        SO_NODE_INIT_ABSTRACT_CLASS(SoVectors, SoPlaneable, "SoPlaneable");
}

namespace {
// Negative counts become 0, so the size products stay non-negative and an empty grid allocates
// nothing to read.
int nonNegative(int n)
{
    return n > 0 ? n : 0;
}
} // namespace

SoVectors::SoVectors(const float *u, const float *v, const float *w, int columns, int levels,
                     int rows, SoXtWebViewer *owner, int orientation, float sx, float sy, float sz)
    : SoPlaneable(nonNegative(columns), nonNegative(levels), nonNegative(rows), owner, orientation,
                  sx, sy, sz),
      uValues(nullptr), vValues(nullptr), wValues(nullptr), referenceMagnitude(0),
      coordinates(nullptr)
{
    SO_NODE_CONSTRUCTOR(SoVectors);
    // The copies are sized from dimX, dimY and dimZ, which the base constructor has already set.
    copyArray(uValues, u);
    copyArray(vValues, v);
    copyArray(wValues, w);
    setName("vectors");
    findMinMax();
}

SoVectors::~SoVectors()
{
    delete[] uValues;
    delete[] vValues;
    delete[] wValues;
}

void SoVectors::copyArray(float *&destination, const float *source)
{
    // With any zero dimension n is 0: a zero-length array is allocated and the memcpy is skipped,
    // so source is then not read.
    const size_t n = static_cast<size_t>(dimX) * dimY * dimZ;
    destination = new float[n];
    if (n > 0)
        std::memcpy(destination, source, n * sizeof(float));
}

void SoVectors::findMinMax()
{
    referenceMagnitude = 0;
    // Components beyond +-1e10 are zeroed in place. referenceMagnitude takes the first non-zero
    // length, computed from the values as read; arrow draws nothing while it is 0.
    const long n = static_cast<long>(dimX) * dimY * dimZ;
    for (long i = 0; i < n; i++) {
        const float u = uValues[i], v = vValues[i], w = wValues[i];
        for (float *c : {&uValues[i], &vValues[i], &wValues[i]})
            if (*c > 1e10f || *c < -1e10f)
                *c = 0;
        if (referenceMagnitude == 0)
            referenceMagnitude = std::sqrt(u * u + v * v + w * w);
    }
}

SbVec3f SoVectors::arrow(int x, int y, int z)
{
    // Outside the grid (a plane position beyond the data) there is no wind to draw.
    if (referenceMagnitude == 0 || x < 0 || x >= dimX || y < 0 || y >= dimY || z < 0 || z >= dimZ)
        return SbVec3f(0, 0, 0);
    // Row-fastest index: with dimX 4 and dimZ 3, (x 1, y 2, z 0) gives 0 + 3 * (1 + 4 * 2) = 27.
    const long i = z + static_cast<long>(dimZ) * (x + static_cast<long>(dimX) * y);
    // Each axis is scaled on its own: u 15 with xSpacing 2 gives 15 * 2 / 30 = 1, which is half a
    // spacing.
    return SbVec3f(static_cast<float>(uValues[i] * static_cast<double>(xSpacing) / 30.0),
                   static_cast<float>(vValues[i] * static_cast<double>(ySpacing) / 30.0),
                   static_cast<float>(wValues[i] * static_cast<double>(zSpacing) / 30.0));
}

void SoVectors::setCoordinates()
{
    if (!coordinates)
        return; // not built yet
    int nu, nv;
    meshSize(nu, nv);
    // Two points per arrow, base then tip. Arrow a = j * nu + k owns entries 2a and 2a+1, the
    // pairs that constructContent's index list joins.
    std::vector<SbVec3f> points(static_cast<size_t>(2 * nu * nv));
    for (int j = 0; j < nv; j++) {
        for (int k = 0; k < nu; k++) {
            const size_t a = static_cast<size_t>(j * nu + k);
            SbVec3f base, along;
            if (mode == NORMAL_Z) {
                base.setValue(k * xSpacing, j * ySpacing, 0);
                // The position is truncated to a grid index, so 3.7 uses 3. An index outside the
                // grid gives a zero arrow, which puts the tip on the base.
                along = arrow(k, j, static_cast<int>(currentZ));
            } else if (mode == NORMAL_X) {
                base.setValue(0, j * ySpacing, k * zSpacing);
                along = arrow(static_cast<int>(currentX), j, k);
            } else {
                base.setValue(k * xSpacing, 0, j * zSpacing);
                along = arrow(k, static_cast<int>(currentY), j);
            }
            points[2 * a] = base;
            points[2 * a + 1] = base + along;
        }
    }
    // setNum comes first so that a longer old point list is trimmed.
    coordinates->point.setNum(static_cast<int>(points.size()));
    coordinates->point.setValues(0, static_cast<int>(points.size()), points.data());
}

void SoVectors::constructContent()
{
    auto *sep = new SoSeparator;
    // The translation precedes the coordinates in the separator, so moving the plane shifts every
    // arrow.
    planeTranslation = new SoTranslation;
    sep->addChild(planeTranslation);
    coordinates = new SoCoordinate3;
    sep->addChild(coordinates);
    setCoordinates();

    int nu, nv;
    meshSize(nu, nv);
    std::vector<int32_t> index;
    // Each arrow is a two-point polyline ended by -1: arrow 0 is 0, 1, -1 and arrow 1 is 2, 3, -1.
    for (int a = 0; a < nu * nv; a++)
        index.insert(index.end(), {2 * a, 2 * a + 1, -1});
    auto *lines = new SoIndexedLineSet;
    lines->coordIndex.setValues(0, static_cast<int>(index.size()), index.data());
    sep->addChild(lines);
    addChild(sep);
}

void SoVectors::updateValues()
{
    setCoordinates();
}

void SoVectors::setData(const float *u, const float *v, const float *w, int columns, int levels,
                        int rows)
{
    columns = nonNegative(columns);
    levels = nonNegative(levels);
    rows = nonNegative(rows);
    // The shape is compared after clamping. The new dimensions are stored before copyArray, which
    // sizes its copies from them.
    const bool reshaped = columns != dimX || levels != dimY || rows != dimZ;
    dimX = columns;
    dimY = levels;
    dimZ = rows;
    delete[] uValues;
    delete[] vValues;
    delete[] wValues;
    copyArray(uValues, u);
    copyArray(vValues, v);
    copyArray(wValues, w);
    findMinMax();
    // A new shape needs a new line set and new handles; otherwise moving the end points is enough.
    if (reshaped)
        construct();
    else
        updateValues();
}
