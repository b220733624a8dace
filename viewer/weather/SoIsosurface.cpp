// Isosurface node: runs the marching cubes on its grid copy and holds the resulting strip.
#include "viewer/weather/SoIsosurface.h"

#include "viewer/weather/MarchingCubes.h"

#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoNormal.h>
#include <Inventor/nodes/SoNormalBinding.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <cstring>
#include <vector>

// Builds an Open Inventor isosurface from a weather grid: the constructor clamps the sizes, copies
// the values into the owned grid and calls doTheJob once. doTheJob runs main_march with unit
// scales, drops out with no children when nothing is produced, and otherwise maps the result onto
// scene axes and scales it by the spacings. It then appends normal binding, shape hints, material,
// coordinates, normals and one indexed triangle strip as children, in that order.
SO_NODE_ABSTRACT_SOURCE(SoIsosurface);

namespace {
// Buffer capacities handed to main_march; DRAWN_INDICES caps how many strip indices go into the
// node, and it stays below MAX_INDICES so every drawn index was actually copied.
constexpr int MAX_VERTICES = 65000;
constexpr int MAX_INDICES = 130000;
constexpr int DRAWN_INDICES = 65000;
} // namespace

void SoIsosurface::initClass()
{
    // Keeps a repeated initClass call from registering the type a second time.
    if (classTypeId == SoType::badType())
        SO_NODE_INIT_ABSTRACT_CLASS(SoIsosurface, SoSeparator, "Separator");
}

SoIsosurface::SoIsosurface(const float *values, int nColumns, int nLevels, int nRows,
                           float isoLevel, float sx, float sy, float sz)
    : grid(nullptr), level(isoLevel), columns(nColumns > 0 ? nColumns : 0),
      levels(nLevels > 0 ? nLevels : 0), rows(nRows > 0 ? nRows : 0), xSpacing(sx), ySpacing(sy),
      zSpacing(sz)
{
    SO_NODE_CONSTRUCTOR(SoIsosurface);
    // Sizes were clamped to zero, so any nonpositive size gives n of 0; the memcpy is then skipped
    // and the zero-length array still suits delete[].
    const size_t n = static_cast<size_t>(columns) * levels * rows;
    grid = new float[n];
    if (n > 0)
        std::memcpy(grid, values, n * sizeof(float));
    doTheJob();
}

SoIsosurface::~SoIsosurface()
{
    delete[] grid;
}

void SoIsosurface::doTheJob()
{
    std::vector<float> vx(MAX_VERTICES), vy(MAX_VERTICES), vz(MAX_VERTICES);
    std::vector<float> nx(MAX_VERTICES), ny(MAX_VERTICES), nz(MAX_VERTICES);
    std::vector<int> index(MAX_INDICES);
    int numVertices = 0, numIndices = 0, numPolygons = 0, numTriangles = 0;
    // main_march reads value (x, y, z) at grid[y + ydim * (x + xdim * z)], so passing rows as ydim
    // makes the row index fastest. lowLevel 1 lifts every vz by one grid step, and unit scales
    // leave the spacing for the loop below.
    main_march(grid, columns, rows, levels, 1, level, 1.0f, 1.0f, 1.0f, MAX_VERTICES, vx.data(),
               vy.data(), vz.data(), nx.data(), ny.data(), nz.data(), MAX_INDICES, index.data(),
               &numVertices, &numIndices, &numPolygons, &numTriangles);
    // numIndices is the full strip length, which may exceed what was copied; n takes the smaller
    // of it and DRAWN_INDICES.
    const int n = numIndices < DRAWN_INDICES ? numIndices : DRAWN_INDICES;
    if (n <= 0 || numVertices <= 0)
        return;

    auto *binding = new SoNormalBinding;
    binding->value = SoNormalBinding::PER_VERTEX_INDEXED;
    addChild(binding);
    auto *hints = new SoShapeHints;
    hints->vertexOrdering = SoShapeHints::UNKNOWN_ORDERING;
    hints->shapeType = SoShapeHints::SOLID;
    hints->faceType = SoShapeHints::UNKNOWN_FACE_TYPE;
    addChild(hints);
    auto *material = new SoMaterial;
    material->diffuseColor.setValue(0.4f, 0.4f, 0.6f);
    material->transparency = 0.01f;
    addChild(material);

    // Grid x (columns) runs along scene X, grid z (levels) up scene Y, grid y (rows) along Z.
    std::vector<SbVec3f> points(static_cast<size_t>(numVertices));
    std::vector<SbVec3f> normals(static_cast<size_t>(numVertices));
    for (size_t i = 0; i < points.size(); i++) {
        points[i].setValue(vx[i] * xSpacing, vz[i] * ySpacing, vy[i] * zSpacing);
        // Normals get the same y/z swap as the points so that they stay attached to the same
        // surface.
        normals[i].setValue(nx[i], nz[i], ny[i]);
    }
    auto *coords = new SoCoordinate3;
    coords->point.setValues(0, numVertices, points.data());
    addChild(coords);
    auto *normal = new SoNormal;
    normal->vector.setValues(0, numVertices, normals.data());
    addChild(normal);
    auto *strip = new SoIndexedTriangleStripSet;
    // With PER_VERTEX_INDEXED and no normalIndex set, Inventor takes normals through coordIndex,
    // so each strip index picks both a point and its normal.
    strip->coordIndex.setValues(0, n, index.data());
    addChild(strip);
}
