// Text forms of geographic points, reading them back, the scene mapping and the profile distance.
#include "viewer/gis/GeoPoint.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One point and its expected plain form, the form with altitude, and the form with hemisphere
// letters.
struct TextCase {
    const char *name;
    GeoPoint point;
    const char *plain;
    const char *full;
    const char *longForm;
};

// Lets gtest print a failing case by its name rather than as raw bytes.
void PrintTo(const TextCase &c, std::ostream *os)
{
    *os << c.name;
}

// Coordinates are seconds of arc: 71:3:5 is 71 * 3600 + 3 * 60 + 5 = 255785. In the expected long
// forms, W and N appear only when the degree field is positive (3600, 255785, 648000), and E and S
// otherwise, including 0:30:0 and negative values. A negative total shows the sign on every field.
const TextCase textCases[] = {
    {"boston",
     {255785, 152490, 120},
     "71:3:5,42:21:30",
     "71:3:5,42:21:30 120",
     "71:3:5 W,42:21:30 N"},
    {"zero", {0, 0, 0}, "0:0:0,0:0:0", "0:0:0,0:0:0 0", "0:0:0 E,0:0:0 S"},
    {"halfDegreeWest", {1800, 1800, 0}, "0:30:0,0:30:0", "0:30:0,0:30:0 0", "0:30:0 E,0:30:0 S"},
    {"oneDegreeWest", {3600, 3600, -5}, "1:0:0,1:0:0", "1:0:0,1:0:0 -5", "1:0:0 W,1:0:0 N"},
    {"negative",
     {-3725, -3725, 0},
     "-1:-2:-5,-1:-2:-5",
     "-1:-2:-5,-1:-2:-5 0",
     "-1:-2:-5 E,-1:-2:-5 S"},
    {"extreme",
     {648000, -324000, 0},
     "180:0:0,-90:0:0",
     "180:0:0,-90:0:0 0",
     "180:0:0 W,-90:0:0 S"},
};

class GeoPointText : public ::testing::TestWithParam<TextCase> {};

TEST_P(GeoPointText, WritesEachForm)
{
    const TextCase &c = GetParam();
    EXPECT_EQ(c.point.toString(), c.plain);
    EXPECT_EQ(static_cast<std::string>(c.point), c.plain);
    EXPECT_EQ(c.point.fullString(), c.full);
    EXPECT_EQ(c.point.longString(), c.longForm);
}

TEST_P(GeoPointText, ReadsThePlainFormBackExactly)
{
    const TextCase &c = GetParam();
    // Starts from a non-default point with altitude 7 to show that parsing the plain form sets
    // only longitude and latitude.
    GeoPoint back(1, 1, 7);
    ASSERT_TRUE(parseGeoPoint(c.plain, back));
    EXPECT_EQ(back.longitude, c.point.longitude);
    EXPECT_EQ(back.latitude, c.point.latitude);
    EXPECT_EQ(back.altitude, 7) << "the altitude is not part of the plain form";
}

INSTANTIATE_TEST_SUITE_P(Cases, GeoPointText, ::testing::ValuesIn(textCases),
                         [](const auto &c) { return std::string(c.param.name); });

TEST(GeoPointParse, RejectsMalformedText)
{
    // Covers empty text, a missing latitude, a wrong separator, letters, a missing seconds field,
    // a degree count too large to hold, and trailing text.
    const char *bad[] = {"", "71:3:5", "71:3:5;42:21:30", "a:b:c,d:e:f", "71:3,42:21:30",
                         "99999999999:0:0,0:0:0",
                         // Read as the tags are: nothing may follow the point.
                         "71:3:5,42:21:30 N", "71:3:5,42:21:30,1"};
    for (const char *text : bad) {
        // A failed parse must leave the target point exactly as it was.
        GeoPoint p(5, 6, 7);
        EXPECT_FALSE(parseGeoPoint(text, p)) << text;
        EXPECT_EQ(p, GeoPoint(5, 6, 7)) << text;
    }
    GeoPoint p;
    EXPECT_FALSE(parseGeoPoint(nullptr, p));
}

TEST(SceneMapping, PlacesPointsRelativeToTheOrigin)
{
    // With these scales, one degree west (+3600 longitude) maps to X -2, one degree north (+3600
    // latitude) maps to Z -3, and altitude 250 maps to Y 10.
    SceneMapping m{GeoPoint(255600, 153000, 0), 2.0f, 3.0f, 4.0f};
    EXPECT_FLOAT_EQ(m.sceneX(m.origin), 0.0f);
    EXPECT_FLOAT_EQ(m.sceneZ(m.origin), 0.0f);
    // One degree north and one degree west of the origin.
    const GeoPoint nw(255600 + 3600, 153000 + 3600, 0);
    EXPECT_FLOAT_EQ(m.sceneX(nw), -2.0f);
    EXPECT_FLOAT_EQ(m.sceneZ(nw), -3.0f);
    EXPECT_FLOAT_EQ(m.sceneY(GeoPoint(0, 0, 250)), 10.0f);
}

TEST(SceneMapping, MapsSceneCoordinatesBackToWholeSeconds)
{
    SceneMapping m{GeoPoint(255600, 153000, 0), 2.0f, 3.0f, 4.0f};
    const GeoPoint p(254321, 152777, 300);
    // Mapping to scene coordinates and back must return the same whole-second point, altitude
    // included.
    const GeoPoint back = m.toGeo(m.sceneX(p), m.sceneY(p), m.sceneZ(p));
    EXPECT_EQ(back, p);
}

TEST(SceneMapping, ZeroScaleDoesNotMoveAwayFromTheOrigin)
{
    // With every scale at 0, toGeo yields the origin itself for any scene coordinates.
    SceneMapping m{GeoPoint(100, 200, 0), 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(m.toGeo(5.0f, 5.0f, 5.0f), GeoPoint(100, 200, 0));
}

TEST(CrossProduct, IsTheSignedDistanceFromTheEndLine)
{
    // a = 0, b = 3, c = 4: (-4 - 0) / 5.
    EXPECT_FLOAT_EQ(crossProductOf1dx(0.0f, 3.0f, 4.0f), -0.8f);
    // A near sample lying on the straight line gives 0.
    EXPECT_FLOAT_EQ(crossProductOf1dx(1.0f, 4.0f, -4.0f), 0.0f);
    EXPECT_FLOAT_EQ(crossProductOf1dx(2.0f, 1.0f, 0.0f), -2.0f);
}

} // namespace
