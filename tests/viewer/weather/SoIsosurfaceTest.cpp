// Isosurface node: scene placement of a known surface, node layout, empty grids, grid copy.
#include "viewer/weather/SoIsosurface.h"

#include <Inventor/SoDB.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedTriangleStripSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoNormal.h>
#include <Inventor/nodes/SoNormalBinding.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The sphere of radius 4 around (7, 6.5, 5) fits inside the grid on every axis: columns 3 to 11 of
// 0 to 15, rows 2.5 to 10.5 of 0 to 13, levels 1 to 9 of 0 to 11. So the surface is closed and
// never cut by a grid face.
constexpr int COLUMNS = 16, LEVELS = 12, ROWS = 14;
// Spacing per axis as the node receives it: XS along columns, YS between levels, ZS along rows.
// The scene check below maps them back in that order.
constexpr float XS = 2.0f, YS = 3.0f, ZS = 5.0f;
constexpr float CX = 7.0f, CY = 6.5f, CZ = 5.0f, RADIUS = 4.0f; // column, row, level units

// Distance from the centre in grid units; the weather layout: row fastest, then column, level.
std::vector<float> sphereGrid()
{
    // 16 x 12 x 14 = 2688 values, one per grid point.
    std::vector<float> g(COLUMNS * LEVELS * ROWS);
    for (int l = 0; l < LEVELS; l++)
        for (int c = 0; c < COLUMNS; c++)
            for (int r = 0; r < ROWS; r++)
                g[static_cast<size_t>(r + ROWS * (c + COLUMNS * l))] =
                    std::sqrt((c - CX) * (c - CX) + (r - CY) * (r - CY) + (l - CZ) * (l - CZ));
    return g;
}

class IsosurfaceTest : public testing::Test {
protected:
    void SetUp() override
    {
        SoDB::init();
        SoIsosurface::initClass();
    }
    SoIsosurface *make(std::vector<float> &g, int columns = COLUMNS, int levels = LEVELS,
                       int rows = ROWS)
    {
        // The iso level is RADIUS, so the extracted surface is the set of points at distance 4
        // from the centre, which is a sphere.
        auto *node = new SoIsosurface(g.data(), columns, levels, rows, RADIUS, XS, YS, ZS);
        node->ref();
        return node;
    }
};

TEST_F(IsosurfaceTest, SphereLandsInTheSceneOneLevelUp)
{
    std::vector<float> g = sphereGrid();
    SoIsosurface *node = make(g);
    // The node holds exactly six children in a fixed order: normal binding, shape hints, material,
    // coordinates, normals and the strip set. The casts below rely on that order.
    ASSERT_EQ(node->getNumChildren(), 6);
    auto *binding = static_cast<SoNormalBinding *>(node->getChild(0));
    EXPECT_EQ(binding->value.getValue(), SoNormalBinding::PER_VERTEX_INDEXED);
    auto *hints = static_cast<SoShapeHints *>(node->getChild(1));
    EXPECT_EQ(hints->vertexOrdering.getValue(), SoShapeHints::UNKNOWN_ORDERING);
    EXPECT_EQ(hints->shapeType.getValue(), SoShapeHints::SOLID);
    auto *material = static_cast<SoMaterial *>(node->getChild(2));
    EXPECT_EQ(material->diffuseColor[0], SbColor(0.4f, 0.4f, 0.6f));
    EXPECT_FLOAT_EQ(material->transparency[0], 0.01f);
    auto *coords = static_cast<SoCoordinate3 *>(node->getChild(3));
    auto *normals = static_cast<SoNormal *>(node->getChild(4));
    auto *strip = static_cast<SoIndexedTriangleStripSet *>(node->getChild(5));
    ASSERT_GT(coords->point.getNum(), 50);
    ASSERT_EQ(normals->vector.getNum(), coords->point.getNum());

    for (int i = 0; i < coords->point.getNum(); i++) {
        const SbVec3f p = coords->point[i];
        // Back to grid units: X is the column, Z the row, Y the level plus the one-level lift.
        const SbVec3f d(p[0] / XS - CX, p[2] / ZS - CY, p[1] / YS - 1 - CZ);
        // Vertices are interpolated along cube edges of a linear field that only approximates the
        // distance. So they may sit slightly off the true sphere, by up to 0.08 grid units.
        ASSERT_NEAR(d.length(), RADIUS, 0.08f) << i;
        const SbVec3f n = normals->vector[i];
        // Swaps Y and Z back into grid order. A cosine above 0.9 with the radial direction means
        // each normal points outward, within about 26 degrees.
        const SbVec3f gridNormal(n[0], n[2], n[1]);
        EXPECT_GT(gridNormal.dot(d) / d.length(), 0.9f) << i;
    }
    for (int i = 0; i < strip->coordIndex.getNum(); i++) {
        ASSERT_GE(strip->coordIndex[i], 0); // one strip, no separators
        ASSERT_LT(strip->coordIndex[i], coords->point.getNum());
    }

    SoGetBoundingBoxAction box(SbViewportRegion(100, 100));
    box.apply(node);
    const SbVec3f centre = box.getBoundingBox().getCenter();
    EXPECT_NEAR(centre[0], CX * XS, 0.2f);
    // Expected height (5 + 1) * 3 = 18, because of the one-level lift.
    EXPECT_NEAR(centre[1], (CZ + 1) * YS, 0.3f);
    EXPECT_NEAR(centre[2], CY * ZS, 0.5f);
    node->unref();
}

TEST_F(IsosurfaceTest, KeepsItsOwnCopyOfTheGrid)
{
    std::vector<float> g = sphereGrid();
    SoIsosurface *node = make(g);
    // Overwriting the caller's vector after construction must leave the node's values unchanged.
    const float first = g[0];
    std::fill(g.begin(), g.end(), -1.0f);
    EXPECT_EQ(node->grid[0], first);
    EXPECT_EQ(node->columns, COLUMNS);
    EXPECT_EQ(node->levels, LEVELS);
    EXPECT_EQ(node->rows, ROWS);
    EXPECT_EQ(node->level, RADIUS);
    node->unref();
}

TEST_F(IsosurfaceTest, NoCrossingOrAFlatGridGivesAnEmptyNode)
{
    // Every value is 0, below the level 4, so no cube straddles the surface.
    std::vector<float> low(COLUMNS * LEVELS * ROWS, 0.0f);
    SoIsosurface *none = make(low);
    EXPECT_EQ(none->getNumChildren(), 0);
    none->unref();

    std::vector<float> g = sphereGrid();
    SoIsosurface *flat = make(g, COLUMNS, 1, ROWS); // one level: no cubes
    EXPECT_EQ(flat->getNumChildren(), 0);
    flat->unref();
}

} // namespace
