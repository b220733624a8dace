// Wind arrows: arrow lengths and directions, missing components, plane position, refills.
#include "viewer/weather/SoVectors.h"

#include "tests/viewer/weather/FakeViewer.h"

#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoIndexedLineSet.h>
#include <Inventor/nodes/SoTranslation.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// With NORMAL_X, these dimensions give 4 x 3 = 12 arrows.
constexpr int COLUMNS = 5, LEVELS = 3, ROWS = 4;
constexpr float XS = 2.0f, YS = 3.0f, ZS = 5.0f;

std::vector<float> field(const std::function<float(int, int, int)> &f) // (row, column, level)
{
    std::vector<float> g(COLUMNS * LEVELS * ROWS);
    for (int l = 0; l < LEVELS; l++)
        for (int c = 0; c < COLUMNS; c++)
            for (int r = 0; r < ROWS; r++)
                g[static_cast<size_t>(r + ROWS * (c + COLUMNS * l))] = f(r, c, l);
    return g;
}

class VectorsTest : public testing::Test {
protected:
    void SetUp() override { initWeatherNodes(); }
    void TearDown() override
    {
        if (vectors)
            vectors->unref();
    }

    void build(const std::vector<float> &u, const std::vector<float> &v,
               const std::vector<float> &w, int mode = SoPlaneable::NORMAL_X)
    {
        // The components are u, v and w in that order. The default mode is the vertical plane
        // normal to X.
        vectors = new SoVectors(u.data(), v.data(), w.data(), COLUMNS, LEVELS, ROWS, &viewer, mode,
                                XS, YS, ZS);
        vectors->ref();
        vectors->construct();
    }

    SoSeparator *content() { return static_cast<SoSeparator *>(vectors->getChild(0)); }
    SoCoordinate3 *coords() { return static_cast<SoCoordinate3 *>(content()->getChild(1)); }
    // Each arrow stores two consecutive points, base then tip.
    SbVec3f base(int a) { return coords()->point[2 * a]; }
    SbVec3f tip(int a) { return coords()->point[2 * a + 1]; }

    SoXtWebViewer viewer;
    SoVectors *vectors = nullptr;
};

const auto zero = [](int, int, int) { return 0.0f; };

TEST_F(VectorsTest, CalmAirDrawsZeroLengthArrows)
{
    build(field(zero), field(zero), field(zero));
    EXPECT_EQ(vectors->referenceMagnitude, 0.0f);
    EXPECT_EQ(vectors->getName(), SbName("vectors"));
    ASSERT_EQ(coords()->point.getNum(), 2 * ROWS * LEVELS); // mode 4: rows x levels arrows
    for (int a = 0; a < ROWS * LEVELS; a++)
        EXPECT_EQ(base(a), tip(a));
    auto *lines = static_cast<SoIndexedLineSet *>(content()->getChild(2));
    // Each arrow uses three indices: base, tip and -1. Arrow 5 uses points 10 and 11.
    ASSERT_EQ(lines->coordIndex.getNum(), 3 * ROWS * LEVELS);
    EXPECT_EQ(lines->coordIndex[3 * 5], 10);
    EXPECT_EQ(lines->coordIndex[3 * 5 + 1], 11);
    EXPECT_EQ(lines->coordIndex[3 * 5 + 2], -1);
    EXPECT_EQ(content()->getChild(0), vectors->planeTranslation);
    EXPECT_EQ(vectors->getNumChildren(), 5); // arrows and four handles
}

TEST_F(VectorsTest, ThirtyUnitsSpanOneGridSpacingAlongTheWind)
{
    // u 30 gives dx = XS, v -15 gives dy = -YS / 2, and w 60 gives dz = 2 * ZS. Each component
    // divided by 30 is scaled by the spacing of its axis.
    build(field([](int, int, int) { return 30.0f; }), field([](int, int, int) { return -15.0f; }),
          field([](int, int, int) { return 60.0f; }));
    // mode 4: arrow a = level j x rows + row k, based at (0, j * YS, k * ZS)
    for (int j = 0; j < LEVELS; j++) {
        for (int k = 0; k < ROWS; k++) {
            const int a = j * ROWS + k;
            EXPECT_EQ(base(a), SbVec3f(0, j * YS, k * ZS));
            const SbVec3f d = tip(a) - base(a);
            EXPECT_FLOAT_EQ(d[0], XS);
            EXPECT_FLOAT_EQ(d[1], -0.5f * YS);
            EXPECT_FLOAT_EQ(d[2], 2 * ZS);
        }
    }
}

TEST_F(VectorsTest, MissingComponentsDrawAsZero)
{
    auto u = field([](int, int, int) { return 30.0f; });
    auto v = field([](int, int, int) { return 30.0f; });
    v[0] = 1.0e35f;  // row 0, column 0, level 0
    // A large negative magnitude is treated as missing, just as 1.0e35 is.
    u[1] = -2.0e10f; // row 1
    build(u, v, field(zero));
    EXPECT_EQ(vectors->vValues[0], 0.0f);
    EXPECT_EQ(vectors->uValues[1], 0.0f);
    const SbVec3f d0 = tip(0) - base(0);
    // Arrow 0 loses v, so only its X component of XS remains. Arrow 1 loses u and keeps v 30,
    // giving dy = YS.
    EXPECT_FLOAT_EQ(d0[0], XS);
    EXPECT_FLOAT_EQ(d0[1], 0.0f);
    const SbVec3f d1 = tip(1) - base(1);
    EXPECT_FLOAT_EQ(d1[0], 0.0f);
    EXPECT_FLOAT_EQ(d1[1], YS);
    // Only non-zero is checked here: the present components still set a reference magnitude.
    EXPECT_NE(vectors->referenceMagnitude, 0.0f);
}

TEST_F(VectorsTest, ArrowsComeFromTheColumnBelowThePosition)
{
    build(field([](int, int c, int) { return 10.0f * c; }), field(zero), field(zero));
    // Position 2.9 takes column 2, whose u is 20, giving dx = 20 / 30 * XS.
    vectors->setCurrentX(2.9f);
    for (int a = 0; a < ROWS * LEVELS; a++)
        EXPECT_FLOAT_EQ((tip(a) - base(a))[0], 20.0f * XS / 30.0f);
    EXPECT_FLOAT_EQ(vectors->planeTranslation->translation.getValue()[0], 2.9f * XS);

    // 100 clamps to the last column, 4, at world position 4 * 2 = 8. This is announced once under
    // the name "vectors".
    vectors->moveYourself(100.0f); // beyond the last column
    ASSERT_EQ(viewer.sent.size(), 1u);
    EXPECT_FLOAT_EQ(viewer.sent[0].first, (COLUMNS - 1) * XS);
    EXPECT_EQ(viewer.sent[0].second, "vectors");
    EXPECT_FLOAT_EQ((tip(0) - base(0))[0], 40.0f * XS / 30.0f);
    for (SoTranslate1Dragger *h : vectors->handles)
        EXPECT_FLOAT_EQ(h->translation.getValue()[0], (COLUMNS - 1) * XS);
}

TEST_F(VectorsTest, HorizontalPlaneDrawsTheLevelBelow)
{
    build(field([](int, int, int l) { return 30.0f * l; }), field(zero), field(zero),
          SoPlaneable::HORIZONTAL);
    ASSERT_EQ(coords()->point.getNum(), 2 * COLUMNS * ROWS);
    // Level floor(1.5) = 1 has u 30, giving dx = XS.
    vectors->setCurrentY(1.5f);
    // mode 1: arrow a = row j x columns + column k, based at (k * XS, 0, j * ZS)
    EXPECT_EQ(base(COLUMNS + 2), SbVec3f(2 * XS, 0, 1 * ZS));
    EXPECT_FLOAT_EQ((tip(COLUMNS + 2) - base(COLUMNS + 2))[0], XS);
}

TEST_F(VectorsTest, RefillMovesEndPointsOrRebuilds)
{
    build(field(zero), field(zero), field(zero));
    SoCoordinate3 *before = coords();
    const auto east = field([](int, int, int) { return 30.0f; });
    // The same dimensions keep the coordinate node and only move the tips. w 30 gives dz = ZS.
    vectors->setData(east.data(), east.data(), east.data(), COLUMNS, LEVELS, ROWS);
    EXPECT_EQ(coords(), before);
    EXPECT_FLOAT_EQ((tip(0) - base(0))[2], ZS);

    std::vector<float> small(2 * 2 * 2, 30.0f);
    // The new shape rebuilds the node: 2 rows x 2 levels give 4 arrows, 8 points.
    vectors->setData(small.data(), small.data(), small.data(), 2, 2, 2);
    EXPECT_NE(coords(), before);
    EXPECT_EQ(coords()->point.getNum(), 2 * 2 * 2);
    EXPECT_EQ(vectors->getNumChildren(), 5);
}

} // namespace
