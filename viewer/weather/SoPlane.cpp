// Coloured slice through one weather variable: sampling, colour ramp, mesh and recolouring.
#include "viewer/weather/SoPlane.h"

#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMaterialBinding.h>
#include <Inventor/nodes/SoPickStyle.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cmath>
#include <vector>

// Draws a coloured slice through one weather variable. sample keeps every second column and row at
// every level and records the range of the non-missing values. getColor places a sample on a
// 256-step ramp, and pointColor uses the mode to choose which sample axis stays fixed at the
// current position. constructContent builds a quad mesh with one colour per vertex. setData
// rebuilds everything when the sampled size changes and otherwise only recolours through
// updateValues, which does nothing until material exists.
SO_NODE_ABSTRACT_SOURCE(SoPlane);

void SoPlane::initClass()
{
    SoPlaneable::initClass();
    if (classTypeId == SoType::badType())
        SO_NODE_INIT_ABSTRACT_CLASS(SoPlane, SoPlaneable, "SoPlaneable");
}

SoPlane::SoPlane(const float *grid, int columns, int levels, int rows, SoXtWebViewer *owner,
                 int orientation, float sx, float sy, float sz)
    : SoPlaneable(columns / 2, levels, rows / 2, owner, orientation, sx, sy, sz), values(nullptr),
      material(nullptr), maxValue(0), minValue(0)
{
    SO_NODE_CONSTRUCTOR(SoPlane);
    sample(grid, columns, levels, rows);
    setName("plane");
    for (int i = 0; i < 256; i++) {
        // Dividing by 356 rather than 256 stops the ramp short of a full turn. i = 0 gives (0, 0,
        // 1), pure blue; i = 178 gives angle pi and (0.5, 1, 0.5); i = 255 gives angle about 4.50
        // and roughly (0.81, 0.61, 0.19).
        const double a = (i / 356.0) * 2 * 3.1416;
        const float angle = static_cast<float>(a);
        const float red = (1.0f - std::cos(angle / 2)) / 2;
        const float green = (1.0f - std::cos(angle)) / 2;
        colorMap[i].setValue(red, green, 1.0f - red);
    }
}

SoPlane::~SoPlane()
{
    delete[] values;
}

bool SoPlane::isMissing(float value)
{
    // Any value above 1e31 counts as missing.
    return value > 1e31f;
}

void SoPlane::sample(const float *grid, int columns, int levels, int rows)
{
    // Negative sizes (never from a readable file) count as empty.
    dimX = columns > 0 ? columns / 2 : 0;
    dimY = levels > 0 ? levels : 0;
    dimZ = rows > 0 ? rows / 2 : 0;
    delete[] values;
    // The old samples are freed first; a zero dimension gives a zero-length array, and the loops
    // below then never run.
    values = new float[static_cast<size_t>(dimX) * dimY * dimZ];
    minValue = 1000000;
    maxValue = -1000000;
    for (int y = 0; y < dimY; y++) {
        for (int x = 0; x < dimX; x++) {
            for (int z = 0; z < dimZ; z++) {
                // The source has the row fastest, then the column, then the level, so 2 * z and 2
                // * x skip every second row and column. With rows = 10, x = 1, z = 2 and y = 0 the
                // index is 4 + 10 * 2 = 24. The copy keeps z fastest, then x, then y.
                const float v = grid[2 * z + static_cast<long>(rows) * (2 * x + columns * y)];
                values[static_cast<long>(y) * dimZ * dimX + x * dimZ + z] = v;
                // A missing value would stretch the range over the marker and leave every
                // real sample at the bottom of the ramp.
                if (isMissing(v))
                    continue;
                if (v < minValue)
                    minValue = v;
                if (v > maxValue)
                    maxValue = v;
            }
        }
    }
    if (minValue > maxValue) // nothing but missing values: one colour
        minValue = maxValue = 0;
}

void SoPlane::setData(const float *grid, int columns, int levels, int rows)
{
    const int oldX = dimX, oldY = dimY, oldZ = dimZ;
    sample(grid, columns, levels, rows);
    // The mesh size depends on the sample dimensions, so a change means rebuilding through
    // construct; with equal dimensions only the colours are replaced.
    if (dimX != oldX || dimY != oldY || dimZ != oldZ)
        construct();
    else
        updateValues();
}

SbVec3f SoPlane::getColor(int x, int y, int z)
{
    // A flat range would divide by zero below.
    if (minValue == maxValue)
        return colorMap[0];
    // After a reshape or a far move the position may lie outside the samples.
    if (x < 0 || x >= dimX || y < 0 || y >= dimY || z < 0 || z >= dimZ)
        return colorMap[0];
    float value = values[static_cast<long>(y) * dimZ * dimX + x * dimZ + z];
    if (isMissing(value))
        value = 0;
    // With min 10, max 20 and value 15, the ratio 0.5 times 255 is 127.5, which floors to index
    // 127.
    const float f = std::floor((value - minValue) / (maxValue - minValue) * 255);
    // A missing value counted as 0 may lie below minValue; stay on the ramp.
    const int index = f >= 0 ? (f <= 255 ? static_cast<int>(f) : 255) : 0;
    return colorMap[index];
}

SbVec3f SoPlane::pointColor(int j, int b)
{
    // j and b are the mesh column and row; the current position on the normal axis is truncated to
    // a sample index.
    if (mode == NORMAL_Z)
        return getColor(j, b, static_cast<int>(currentZ));
    if (mode == NORMAL_X)
        return getColor(static_cast<int>(currentX), b, j);
    return getColor(j, static_cast<int>(currentY), b);
}

void SoPlane::constructContent()
{
    auto *sep = new SoSeparator;
    auto *pick = new SoPickStyle;
    pick->style = SoPickStyle::UNPICKABLE;
    sep->addChild(pick);
    auto *binding = new SoMaterialBinding;
    binding->value = SoMaterialBinding::PER_VERTEX_INDEXED;
    sep->addChild(binding);
    auto *hints = new SoShapeHints;
    hints->vertexOrdering = SoShapeHints::COUNTERCLOCKWISE;
    hints->faceType = SoShapeHints::CONVEX;
    sep->addChild(hints);
    material = new SoMaterial;
    material->shininess = 0;
    material->transparency = 0.2f;
    sep->addChild(material);
    planeTranslation = new SoTranslation;
    sep->addChild(planeTranslation);

    int nu, nv;
    meshSize(nu, nv);
    // If either mesh size is nonpositive the count is 0, so both vectors are empty and no quads
    // are made.
    const int count = nu > 0 && nv > 0 ? nu * nv : 0;
    std::vector<SbVec3f> points(static_cast<size_t>(count));
    std::vector<SbColor> colors(static_cast<size_t>(count));
    for (int b = 0; b < nv; b++) {
        for (int j = 0; j < nu; j++) {
            const size_t i = static_cast<size_t>(b * nu + j);
            // The points sit at zero along the plane's normal axis, so any offset along it comes
            // from planeTranslation ahead of them in the separator.
            if (mode == NORMAL_Z)
                points[i].setValue(j * xSpacing, b * ySpacing, 0);
            else if (mode == NORMAL_X)
                points[i].setValue(0, b * ySpacing, j * zSpacing);
            else
                points[i].setValue(j * xSpacing, 0, b * zSpacing);
            colors[i] = pointColor(j, b);
        }
    }
    auto *coords = new SoCoordinate3;
    coords->point.setValues(0, count, points.data());
    // No materialIndex is set, so PER_VERTEX_INDEXED colours through coordIndex, giving point i
    // the colour i.
    material->diffuseColor.setValues(0, count, colors.data());
    sep->addChild(coords);

    std::vector<int32_t> index;
    // Each cell adds four corners and a -1 that ends the face. With nu = 3, cell (0, 0) gives 0,
    // 1, 4, 3.
    for (int c = 0; c + 1 < nv; c++) {
        for (int i = 0; i + 1 < nu; i++) {
            index.insert(index.end(),
                         {nu * c + i, nu * c + i + 1, nu * (c + 1) + i + 1, nu * (c + 1) + i, -1});
        }
    }
    auto *faces = new SoIndexedFaceSet;
    faces->coordIndex.setValues(0, static_cast<int>(index.size()), index.data());
    sep->addChild(faces);
    addChild(sep);
}

void SoPlane::updateValues()
{
    // material is created only in constructContent, so null means the mesh has not been built.
    if (!material)
        return; // not built yet
    int nu, nv;
    meshSize(nu, nv);
    if (nu <= 0 || nv <= 0)
        return;
    // Uses the same b * nu + j order as constructContent, so colour i still belongs to point i.
    std::vector<SbColor> colors(static_cast<size_t>(nu * nv));
    for (int b = 0; b < nv; b++)
        for (int j = 0; j < nu; j++)
            colors[static_cast<size_t>(b * nu + j)] = pointColor(j, b);
    material->diffuseColor.setValues(0, nu * nv, colors.data());
}
