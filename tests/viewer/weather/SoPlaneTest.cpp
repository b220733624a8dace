// Slice planes: sampling, colour ramp, mesh, handles, clamped and announced moves, refills.
#include "viewer/weather/SoPlane.h"

#include "tests/viewer/weather/FakeViewer.h"

#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoMaterialBinding.h>
#include <Inventor/nodes/SoPickStyle.h>
#include <Inventor/nodes/SoRotation.h>
#include <Inventor/nodes/SoShapeHints.h>
#include <Inventor/nodes/SoTranslation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

// A weather grid (row fastest, then column, then level) filled by f(row, column, level).
std::vector<float> makeGrid(int columns, int levels, int rows,
                            const std::function<float(int, int, int)> &f)
{
    std::vector<float> g(static_cast<size_t>(columns * levels * rows));
    for (int l = 0; l < levels; l++)
        for (int c = 0; c < columns; c++)
            for (int r = 0; r < rows; r++)
                g[static_cast<size_t>(r + rows * (c + columns * l))] = f(r, c, l);
    return g;
}

class PlaneTest : public testing::Test {
protected:
    void SetUp() override { initWeatherNodes(); }
    void TearDown() override
    {
        if (plane)
            plane->unref();
    }

    // A horizontal plane over a grid of the given shape, built.
    void build(const std::vector<float> &grid, int columns, int levels, int rows,
               int mode = SoPlaneable::HORIZONTAL)
    {
        // The spacings 2, 3 and 5 apply to X, Y and Z respectively. construct() builds the
        // children that the accessors below read.
        plane = new SoPlane(grid.data(), columns, levels, rows, &viewer, mode, 2.0f, 3.0f, 5.0f);
        plane->ref();
        plane->construct();
    }

    // Child 0 is the mesh separator, and children 1 to 4 hold the handles. Inside the separator, 0
    // is the pick style, 1 the binding, 2 the hints, 3 the material, 4 the translation, 5 the
    // coordinates and 6 the faces.
    SoSeparator *content() { return static_cast<SoSeparator *>(plane->getChild(0)); }
    template <class T> T *part(int i) { return static_cast<T *>(content()->getChild(i)); }
    SoMaterial *material() { return part<SoMaterial>(3); }
    SoCoordinate3 *coords() { return part<SoCoordinate3>(5); }
    SoIndexedFaceSet *faces() { return part<SoIndexedFaceSet>(6); }

    SbVec3f colour(int i) { return material()->diffuseColor[i]; }

    SoXtWebViewer viewer;
    SoPlane *plane = nullptr;
};

void expectColour(const SbVec3f &got, const SbVec3f &want)
{
    EXPECT_NEAR(got[0], want[0], 1e-6);
    EXPECT_NEAR(got[1], want[1], 1e-6);
    EXPECT_NEAR(got[2], want[2], 1e-6);
}

TEST_F(PlaneTest, KeepsEverySecondRowAndColumnAndEveryLevel)
{
    // Each value encodes its source as r + 100c + 10000l, so any sample shows which grid point it
    // came from.
    const auto grid =
        makeGrid(41, 3, 7, [](int r, int c, int l) { return float(r + 100 * c + 10000 * l); });
    build(grid, 41, 3, 7);
    // 41 columns give 20 samples, covering grid columns 0 to 38, so column 40 is not sampled. The
    // 7 rows give 3 samples, and all 3 levels are kept.
    EXPECT_EQ(plane->dimX, 20);
    EXPECT_EQ(plane->dimY, 3);
    EXPECT_EQ(plane->dimZ, 3);
    // Samples are stored level first, then x, then z. For example, y 1, x 2, z 1 sits at 60 + 6 +
    // 1 = 67 and holds 2 + 400 + 10000 = 10402.
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 20; x++)
            for (int z = 0; z < 3; z++)
                ASSERT_EQ(plane->values[y * 3 * 20 + x * 3 + z],
                          float(2 * z + 200 * x + 10000 * y));
    EXPECT_EQ(plane->minValue, 0.0f);
    EXPECT_EQ(plane->maxValue, float(4 + 3800 + 20000)); // grid column 38, row 4, level 2
    EXPECT_EQ(plane->getName(), SbName("plane"));
}

TEST_F(PlaneTest, ColourRampRunsFromBlue)
{
    // A constant grid gives a range of zero width.
    const auto grid = makeGrid(4, 2, 4, [](int, int, int) { return 1.0f; });
    build(grid, 4, 2, 4);
    expectColour(plane->colorMap[0], SbVec3f(0, 0, 1));
    EXPECT_NEAR(plane->colorMap[255][0], 0.81f, 0.01f);
    EXPECT_NEAR(plane->colorMap[255][1], 0.61f, 0.01f);
    EXPECT_NEAR(plane->colorMap[255][2], 0.19f, 0.01f);
    // The green channel of entry 128 must equal (1 - cos a) / 2 for this a.
    const double a = (128 / 356.0) * 2 * 3.1416;
    EXPECT_NEAR(plane->colorMap[128][1], (1 - std::cos(a)) / 2, 1e-6);
    // All samples equal: everything is entry 0.
    for (int i = 0; i < coords()->point.getNum(); i++)
        expectColour(colour(i), SbVec3f(0, 0, 1));
}

TEST_F(PlaneTest, HorizontalMeshAndItsColoursFollowTheValueRange)
{
    // Values grow along the columns: the first sample column is min, the last is max.
    const auto grid = makeGrid(10, 2, 6, [](int, int c, int l) { return float(c + 100 * l); });
    build(grid, 10, 2, 6);
    ASSERT_EQ(plane->getNumChildren(), 5); // content and four handles
    EXPECT_EQ(part<SoPickStyle>(0)->style.getValue(), SoPickStyle::UNPICKABLE);
    EXPECT_EQ(part<SoMaterialBinding>(1)->value.getValue(), SoMaterialBinding::PER_VERTEX_INDEXED);
    EXPECT_EQ(part<SoShapeHints>(2)->vertexOrdering.getValue(), SoShapeHints::COUNTERCLOCKWISE);
    EXPECT_FLOAT_EQ(material()->transparency[0], 0.2f);
    EXPECT_EQ(part<SoTranslation>(4), plane->planeTranslation);

    // 10 columns give 5 samples across, and 6 rows give 3 down.
    const int nu = 5, nv = 3;
    ASSERT_EQ(coords()->point.getNum(), nu * nv);
    ASSERT_EQ(material()->diffuseColor.getNum(), nu * nv);
    for (int b = 0; b < nv; b++) {
        for (int j = 0; j < nu; j++) {
            const int i = b * nu + j;
            // Sample j of band b sits at x = j * 2 and z = b * 5, at height 0 because the plane
            // starts on level 0.
            EXPECT_EQ(coords()->point[i], SbVec3f(j * 2.0f, 0, b * 5.0f));
            // level 0: values 0, 2, 4, 6, 8 of a range 0..108
            const int entry = static_cast<int>(std::floor(2.0f * j / 108.0f * 255));
            expectColour(colour(i), plane->colorMap[entry]);
        }
    }
    // Each of the 4 x 2 = 8 quads takes four corners plus a -1 separator, 40 indices in all.
    ASSERT_EQ(faces()->coordIndex.getNum(), (nu - 1) * (nv - 1) * 5);
    // A quad runs i, i + 1, i + nu + 1, i + nu. It goes along its own band and back along the next
    // one.
    const int first[] = {0, 1, 6, 5, -1};
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(faces()->coordIndex[k], first[k]);
    // The last quad is 8, 9, 14, 13, -1, so the index just before the final separator is 13.
    EXPECT_EQ(faces()->coordIndex[(nu - 1) * (nv - 1) * 5 - 2], 13); // last quad ends at 13

    // The extreme values map to the ends of the ramp.
    expectColour(plane->getColor(0, 0, 0), plane->colorMap[0]);
    // The arguments are sample x, level and sample z. Sample 4 on level 1 is grid column 8, value
    // 108, the maximum.
    expectColour(plane->getColor(4, 1, 0), plane->colorMap[255]);
}

TEST_F(PlaneTest, HandlesSitAtTheEdgeMiddlesTurnedOntoTheNormal)
{
    const auto grid = makeGrid(10, 4, 6, [](int, int, int) { return 0.0f; });
    build(grid, 10, 4, 6); // dimX 5, dimZ 3
    // The handles sit at edge midpoints in the order near edge (z 0), right edge (x 4), far edge
    // (z 2) and left edge (x 0). Halfway is 2 of dimX 5 spacings and 1 of dimZ 3.
    const SbVec3f bases[4] = {SbVec3f(2 * 2.0f, 0, 0), SbVec3f(4 * 2.0f, 0, 1 * 5.0f),
                              SbVec3f(2 * 2.0f, 0, 2 * 5.0f), SbVec3f(0, 0, 1 * 5.0f)};
    for (int h = 0; h < 4; h++) {
        auto *sep = static_cast<SoSeparator *>(plane->getChild(h + 1));
        EXPECT_EQ(static_cast<SoTranslation *>(sep->getChild(0))->translation.getValue(), bases[h]);
        SbVec3f x;
        // The rotation turns the dragger's own X axis onto +Y, so a one-dimensional drag moves the
        // plane vertically.
        static_cast<SoRotation *>(sep->getChild(1))
            ->rotation.getValue()
            .multVec(SbVec3f(1, 0, 0), x);
        EXPECT_NEAR(x[1], 1.0f, 1e-6); // the dragger's X axis is the plane's normal (+Y)
        EXPECT_EQ(sep->getChild(2), plane->handles[h]);
    }
    auto *cube = static_cast<SoCube *>(
        static_cast<SoSeparator *>(plane->handles[0]->getPart("translator", FALSE))->getChild(0));
    EXPECT_FLOAT_EQ(cube->width.getValue(), 3.0f);
    EXPECT_FLOAT_EQ(cube->height.getValue(), 2.0f);
    EXPECT_FLOAT_EQ(cube->depth.getValue(), 5.0f);
}

TEST_F(PlaneTest, MovingToAFractionalLevelColoursFromTheLevelBelow)
{
    // Values are 10l + c. Sampled columns 0 and 2 over levels 0 to 4 give a range of 0 to 42.
    const auto grid = makeGrid(4, 5, 4, [](int, int c, int l) { return float(10 * l + c); });
    build(grid, 4, 5, 4);
    // A world height of 11.1 divided by YS 3 gives currentY 3.7 levels.
    plane->moveYourself(3.7f * 3.0f);
    ASSERT_EQ(viewer.sent.size(), 1u);
    EXPECT_FLOAT_EQ(viewer.sent[0].first, 3.7f * 3.0f);
    EXPECT_EQ(viewer.sent[0].second, "plane");
    EXPECT_NEAR(plane->currentY, 3.7f, 1e-5);
    EXPECT_NEAR(plane->planeTranslation->translation.getValue()[1], 3.7f * 3.0f, 1e-5);
    // Because the handles are rotated, their X translation equals the plane's world height.
    for (SoTranslate1Dragger *h : plane->handles)
        EXPECT_NEAR(h->translation.getValue()[0], 3.7f * 3.0f, 1e-5);
    // sample column 1 of level 3 is grid value 32 in a range 0..42
    expectColour(colour(1), plane->colorMap[static_cast<int>(std::floor(32.0f / 42 * 255))]);
    EXPECT_EQ(viewer.sent.size(), 1u); // moving the handles sent nothing more
}

TEST_F(PlaneTest, DraggingStopsAtTheVolumeFloorAndCeiling)
{
    const auto grid = makeGrid(4, 5, 4, [](int, int, int l) { return float(l); });
    build(grid, 4, 5, 4);
    // -4 lies below the floor at world height 0.
    plane->handles[2]->translation.setValue(-4.0f, 0, 0);
    planeDraggerValueChangedCB(plane, plane->handles[2]); // in case the dragger waits
    ASSERT_FALSE(viewer.sent.empty());
    EXPECT_FLOAT_EQ(viewer.sent.back().first, 0.0f);
    EXPECT_FLOAT_EQ(plane->currentY, 0.0f);

    viewer.sent.clear();
    // 100 lies above the ceiling at (5 - 1) * 3 = 12.
    plane->handles[1]->translation.setValue(100.0f, 0, 0);
    planeDraggerValueChangedCB(plane, plane->handles[1]);
    ASSERT_FALSE(viewer.sent.empty());
    EXPECT_FLOAT_EQ(viewer.sent.back().first, 4 * 3.0f);
    EXPECT_FLOAT_EQ(plane->currentY, 4.0f);
    for (SoTranslate1Dragger *h : plane->handles)
        EXPECT_FLOAT_EQ(h->translation.getValue()[0], 12.0f);
    // Every move announced the same position: the handles' own updates were no drags.
    for (const auto &m : viewer.sent)
        EXPECT_FLOAT_EQ(m.first, 12.0f);
}

TEST_F(PlaneTest, SlavesMoveWithoutAnnouncing)
{
    const auto grid = makeGrid(4, 5, 4, [](int, int, int l) { return float(l); });
    // The slave flag is set before build so that the plane sees it from the start.
    viewer.slave = true;
    build(grid, 4, 5, 4);
    // A world height of 6 divided by 3 gives level 2.
    plane->moveYourself(6.0f);
    EXPECT_TRUE(viewer.sent.empty());
    EXPECT_FLOAT_EQ(plane->currentY, 2.0f);
}

TEST_F(PlaneTest, PositionsFromOutsideStayInsideTheGrid)
{
    const auto grid = makeGrid(4, 5, 4, [](int, int, int l) { return float(l); });
    build(grid, 4, 5, 4);
    plane->moveYourself(-30.0f);
    EXPECT_FLOAT_EQ(plane->currentY, 0.0f);
    // NaN also ends up on the floor instead of propagating into the position.
    plane->moveYourself(std::nanf(""));
    EXPECT_FLOAT_EQ(plane->currentY, 0.0f);
    plane->setCurrentY(50.0f); // beyond the levels: drawn as entry 0, never read outside
    expectColour(colour(0), plane->colorMap[0]);
}

TEST_F(PlaneTest, SetCurrentMovesTheHandlesWithoutAnnouncing)
{
    const auto grid = makeGrid(4, 5, 4, [](int, int, int l) { return float(l); });
    build(grid, 4, 5, 4);
    // Level 2 times YS 3 is a world height of 6.
    plane->setCurrentY(2.0f);
    EXPECT_TRUE(viewer.sent.empty());
    for (SoTranslate1Dragger *h : plane->handles)
        EXPECT_FLOAT_EQ(h->translation.getValue()[0], 6.0f);
}

TEST_F(PlaneTest, RefillRecoloursOrRebuilds)
{
    const auto grid = makeGrid(6, 3, 6, [](int, int c, int) { return float(c); });
    build(grid, 6, 3, 6);
    SoSeparator *before = content();
    SoTranslate1Dragger *handle = plane->handles[0];
    const SbVec3f firstColour = colour(0);

    const auto reversed = makeGrid(6, 3, 6, [](int, int c, int) { return float(-c); });
    // The same shape keeps the mesh and handles and only recolours. Column 0 now holds the maximum
    // 0, so it takes entry 255.
    plane->setData(reversed.data(), 6, 3, 6);
    EXPECT_EQ(content(), before); // same mesh
    EXPECT_EQ(plane->handles[0], handle);
    expectColour(colour(0), plane->colorMap[255]);
    EXPECT_NE(colour(0), firstColour);

    const auto bigger = makeGrid(8, 3, 6, [](int, int c, int) { return float(c); });
    // A new column count rebuilds the mesh: 8 columns give 4 samples across 3 row samples.
    plane->setData(bigger.data(), 8, 3, 6);
    EXPECT_NE(content(), before);
    EXPECT_EQ(plane->getNumChildren(), 5);
    EXPECT_EQ(coords()->point.getNum(), 4 * 3);
}

TEST_F(PlaneTest, MissingValuesStayOutOfTheRangeAndNeverLeaveTheRamp)
{
    auto grid = makeGrid(4, 2, 4, [](int, int c, int) { return 280.0f + float(c); });
    grid[0] = 1.0e35f; // missing: drawn as 0, which lies below the range
    build(grid, 4, 2, 4);
    EXPECT_EQ(plane->minValue, 280.0f);
    EXPECT_EQ(plane->maxValue, 282.0f); // sampled columns 0 and 2
    // Sample (0, 0, 0) is the missing value drawn as 0. It lies below the minimum 280 yet clamps
    // to entry 0.
    expectColour(plane->getColor(0, 0, 0), plane->colorMap[0]);
    // The real samples still spread over the whole ramp.
    expectColour(plane->getColor(1, 0, 0), plane->colorMap[255]);
    expectColour(plane->getColor(0, 1, 0), plane->colorMap[0]);

    // A slice of missing values only is drawn in one colour.
    const auto missing = makeGrid(4, 2, 4, [](int, int, int) { return 1.0e35f; });
    plane->setData(missing.data(), 4, 2, 4);
    EXPECT_EQ(plane->minValue, plane->maxValue);
    expectColour(plane->getColor(1, 1, 1), plane->colorMap[0]);
}

TEST_F(PlaneTest, VerticalPlanesSpanTheirAxes)
{
    const auto grid = makeGrid(6, 3, 8, [](int r, int, int) { return float(r); });
    // 8 rows give 4 samples and 3 levels.
    build(grid, 6, 3, 8, SoPlaneable::NORMAL_X); // spans Z (4 samples) and Y (3 levels)
    ASSERT_EQ(coords()->point.getNum(), 4 * 3);
    // Point 7 is level 1, z 3, at (0, 3, 15).
    EXPECT_EQ(coords()->point[4 + 3], SbVec3f(0, 1 * 3.0f, 3 * 5.0f));
    plane->moveYourself(100.0f);
    EXPECT_FLOAT_EQ(plane->currentX, 2.0f); // dimX 3: at most 2 spacings
    // 2 spacings of XS 2 is 4.
    EXPECT_EQ(plane->planeTranslation->translation.getValue(), SbVec3f(4.0f, 0, 0));
    // Searching by name finds the slice, as a received plane-move message does.
    SoSearchAction search;
    search.setName("plane");
    search.apply(plane);
    ASSERT_NE(search.getPath(), nullptr);
    EXPECT_EQ(search.getPath()->getTail(), plane);
}

} // namespace
