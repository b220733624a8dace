// The readers of the GIS tag texts: well-formed texts, and malformed or out-of-range ones that
// must be refused without touching the outputs.
#include "viewer/gis/TagText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tagtext;

// One case for readOrigin. The expected point is in seconds, and the altitude is whole metres cut
// from the decimal text.
struct OriginRow {
    const char *name;
    const char *text;
    bool ok;
    GeoPoint expected;
};

TEST(TagText, Origin)
{
    // Each component of degrees:minutes:seconds carries its own sign. For example -3:-30:0 is
    // -3*3600 - 30*60 = -12600, and 1:2:3 is 3600 + 120 + 3 = 3723. Altitudes are parsed as
    // numbers and cut toward zero, so -7.8 becomes -7, and 1e3 becomes 1000. An altitude that is
    // not finite or does not fit an int is refused, and so is a longitude or latitude past the
    // earth's range.
    const std::vector<OriginRow> rows = {
        {"worked example", "71:0:0,42:30:0 12.9", true, GeoPoint(255600, 153000, 12)},
        {"integer altitude", "71:0:0,42:30:0 0", true, GeoPoint(255600, 153000, 0)},
        {"negative altitude truncates toward zero", "1:2:3,4:5:6 -7.8", true,
         GeoPoint(3723, 14706, -7)},
        {"blanks around", "  71:0:0,42:30:0   12  ", true, GeoPoint(255600, 153000, 12)},
        {"east and south", "-3:-30:0,-10:0:0 1", true, GeoPoint(-12600, -36000, 1)},
        {"plus signs", "+71:0:0,+42:30:0 +5", true, GeoPoint(255600, 153000, 5)},
        {"exponent", "0:0:1,0:0:2 1e3", true, GeoPoint(1, 2, 1000)},
        {"no altitude", "71:0:0,42:30:0", false, {}},
        {"altitude glued to the point", "71:0:0,42:30:012", false, {}},
        {"missing seconds", "71:0,42:30:0 1", false, {}},
        {"letters", "71:0:0,42:30:0 high", false, {}},
        {"trailing garbage", "71:0:0,42:30:0 1 2", false, {}},
        {"not a number", "71:0:0,42:30:0 nan", false, {}},
        {"infinite altitude", "71:0:0,42:30:0 inf", false, {}},
        {"huge altitude", "71:0:0,42:30:0 1e300", false, {}},
        {"altitude beyond int", "71:0:0,42:30:0 3000000000", false, {}},
        {"component overflow", "99999999999:0:0,0:0:0 0", false, {}},
        {"longitude beyond the earth", "400:0:0,0:0:0 0", false, {}},
        {"latitude beyond the earth", "0:0:0,200:0:0 0", false, {}},
        {"double sign", "+-71:0:0,42:30:0 0", false, {}},
        {"empty", "", false, {}},
    };
    for (const OriginRow &row : rows) {
        SCOPED_TRACE(row.name);
        // The point starts at (1, 2, 3), so after a refused text it can be checked as unchanged.
        GeoPoint p(1, 2, 3);
        EXPECT_EQ(readOrigin(row.text, p), row.ok);
        EXPECT_EQ(p, row.ok ? row.expected : GeoPoint(1, 2, 3));
    }
    GeoPoint p;
    // A null text is refused rather than read.
    EXPECT_FALSE(readOrigin(nullptr, p));
}

TEST(TagText, Bounds)
{
    GeoPoint nw, se;
    // Two points separated by whitespace, northwest first; a trailing blank is allowed.
    ASSERT_TRUE(readBounds("71:0:0,42:30:0 70:30:0,42:15:0 ", nw, se));
    EXPECT_EQ(nw, GeoPoint(255600, 153000));
    EXPECT_EQ(se, GeoPoint(253800, 152100));
    ASSERT_TRUE(readBounds("71:0:0,42:30:0 70:30:0,42:15:0", nw, se));
    // Refused cases: one point only, a comma where the blank should be, a half point, trailing
    // text, and empty.
    for (const char *bad : {"71:0:0,42:30:0", "71:0:0,42:30:0,70:30:0,42:15:0",
                            "71:0:0,42:30:0 70:30:0", "71:0:0,42:30:0 70:30:0,42:15:0 x", ""}) {
        SCOPED_TRACE(bad);
        // Both outputs start at distinct values, so it shows that neither is written on failure,
        // not even the first point after it parsed.
        GeoPoint a(7, 7), b(8, 8);
        EXPECT_FALSE(readBounds(bad, a, b));
        EXPECT_EQ(a, GeoPoint(7, 7));
        EXPECT_EQ(b, GeoPoint(8, 8));
    }
}

TEST(TagText, Scale)
{
    struct Row {
        const char *name;
        const char *text;
        bool ok;
        double sx, sy, sz;
    };
    // Three numbers separated by blanks, each strictly positive and inside a bounded range, so 0,
    // negatives, 1e-9 and 1e12 are all refused. The decimal point must be a dot, and hexadecimal
    // is refused.
    const std::vector<Row> rows = {
        {"generated", "12000 12000 5", true, 12000, 12000, 5},
        {"decimals", "1.5 2.25 0.5", true, 1.5, 2.25, 0.5},
        {"two values", "12000 12000", false, 0, 0, 0},
        {"zero height scale", "12000 12000 0", false, 0, 0, 0},
        {"negative", "-1 1 1", false, 0, 0, 0},
        {"too small", "1 1 1e-9", false, 0, 0, 0},
        {"too large", "1e12 1 1", false, 0, 0, 0},
        {"no separator", "1 2-3", false, 0, 0, 0},
        {"comma decimal", "1,5 1 1", false, 0, 0, 0},
        {"hexadecimal", "0x10 1 1", false, 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The outputs start at -1, a value no accepted text can give, to show they stay untouched
        // on failure.
        double sx = -1, sy = -1, sz = -1;
        EXPECT_EQ(readScale(row.text, sx, sy, sz), row.ok);
        EXPECT_EQ(sx, row.ok ? row.sx : -1);
        EXPECT_EQ(sy, row.ok ? row.sy : -1);
        EXPECT_EQ(sz, row.ok ? row.sz : -1);
    }
}

TEST(TagText, Terrain)
{
    struct Row {
        const char *name;
        const char *text;
        bool ok;
        GeoPoint corner;
        int size;
        float quality;
        int param;
    };
    // Corner point, tile size in whole minutes, quality and parameter, with blanks or tabs between
    // them. The size must be a positive integer below a bound that 100000 exceeds; quality must be
    // finite and not negative; the parameter must fit an int.
    const std::vector<Row> rows = {
        {"generated", "71:0:0,42:30:0 15 0.800000 512", true, GeoPoint(255600, 153000), 15, 0.8f,
         512},
        {"integer quality", "76:30:0,43:0:0 30 1 0", true, GeoPoint(275400, 154800), 30, 1.0f, 0},
        {"tabs", "71:0:0,42:30:0\t15\t0.8\t512", true, GeoPoint(255600, 153000), 15, 0.8f, 512},
        {"missing parameter", "71:0:0,42:30:0 15 0.8", false, {}, 0, 0, 0},
        {"decimal size", "71:0:0,42:30:0 15.5 0.8 512", false, {}, 0, 0, 0},
        {"zero size", "71:0:0,42:30:0 0 0.8 512", false, {}, 0, 0, 0},
        {"negative size", "71:0:0,42:30:0 -15 0.8 512", false, {}, 0, 0, 0},
        {"huge size", "71:0:0,42:30:0 100000 0.8 512", false, {}, 0, 0, 0},
        {"negative quality", "71:0:0,42:30:0 15 -0.8 512", false, {}, 0, 0, 0},
        {"infinite quality", "71:0:0,42:30:0 15 inf 512", false, {}, 0, 0, 0},
        {"parameter beyond int", "71:0:0,42:30:0 15 0.8 99999999999", false, {}, 0, 0, 0},
        {"no corner", "15 0.8 512", false, {}, 0, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Terrain t;
        // The size is set to -1, a value no accepted text yields, so the failure branch below can
        // see that the output was not written.
        t.sizeMinutes = -1;
        EXPECT_EQ(readTerrain(row.text, t), row.ok);
        if (row.ok) {
            EXPECT_EQ(t.corner, row.corner);
            EXPECT_EQ(t.sizeMinutes, row.size);
            EXPECT_FLOAT_EQ(t.quality, row.quality);
            EXPECT_EQ(t.tileParam, row.param);
        } else {
            EXPECT_EQ(t.sizeMinutes, -1);
        }
    }
}

TEST(TagText, Texture)
{
    struct Row {
        const char *name;
        const char *text;
        bool ok;
        const char *key;
        const char *description;
    };
    // The key is the text up to the first comma and the description is the rest; with no comma the
    // whole text serves as both. The key is refused if it is empty, is . or .., holds a slash,
    // blank or line break, or is longer than a fixed limit; a dotted name such as sat-1.v2 is
    // accepted.
    const std::vector<Row> rows = {
        {"map", "MAP,Map (scale 1:250 000)", true, "MAP", "Map (scale 1:250 000)"},
        {"first comma splits", "SAT,Satellite, 1998", true, "SAT", "Satellite, 1998"},
        {"no comma", "B", true, "B", "B"},
        {"empty description", "A,", true, "A", ""},
        {"dotted key", "sat-1.v2,x", true, "sat-1.v2", "x"},
        {"empty key", ",Nothing", false, "", ""},
        {"empty text", "", false, "", ""},
        {"parent directory", "..,Up", false, "", ""},
        {"current directory", ".,Here", false, "", ""},
        {"slash in key", "a/b,Deep", false, "", ""},
        {"blank in key", "A B,x", false, "", ""},
        {"line break in key", "A\nB,x", false, "", ""},
        {"long key", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789,x", false, "", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both fields start as old values that must survive a refused text.
        Texture t{"old", "Old"};
        EXPECT_EQ(readTexture(row.text, t), row.ok);
        EXPECT_EQ(t.key, row.ok ? row.key : "old");
        EXPECT_EQ(t.description, row.ok ? row.description : "Old");
    }
    // Long descriptions are cut; control characters become blanks.
    Texture t;
    // 1000 description characters are cut to MAX_DESCRIPTION_LENGTH rather than refused.
    ASSERT_TRUE(readTexture(("K," + std::string(1000, 'd')).c_str(), t));
    EXPECT_EQ(t.description.size(), MAX_DESCRIPTION_LENGTH);
    // The tab in the description is replaced by a blank.
    ASSERT_TRUE(readTexture("K,a\tb", t));
    EXPECT_EQ(t.description, "a b");
}

TEST(TagText, Areas)
{
    AreaText a;
    // Two points and an optional name. With no name the name is empty.
    ASSERT_TRUE(readArea("71:0:0,42:30:0 70:0:0,42:0:0", a));
    EXPECT_EQ(a.first, GeoPoint(255600, 153000));
    EXPECT_EQ(a.second, GeoPoint(252000, 151200));
    EXPECT_EQ(a.name, "");
    // Blanks before and after the name are dropped; 0:0:30 gives 30 seconds.
    ASSERT_TRUE(readArea("0:0:0,0:0:0 0:0:30,0:0:40   Lake Ontario  ", a));
    EXPECT_EQ(a.second, GeoPoint(30, 40));
    EXPECT_EQ(a.name, "Lake Ontario");
    // A 500-character name is cut to MAX_AREA_NAME_LENGTH rather than refused.
    ASSERT_TRUE(readArea(("0:0:0,0:0:0 0:0:1,0:0:1 " + std::string(500, 'n')).c_str(), a));
    EXPECT_EQ(a.name.size(), MAX_AREA_NAME_LENGTH);

    // Refused: one point, text stuck to the second point, a name without points, empty, and half a
    // second point.
    for (const char *bad : {"71:0:0,42:30:0", "71:0:0,42:30:0 70:0:0,42:0:0x", "name only", "",
                            "71:0:0,42:30:0 70:0:0"}) {
        SCOPED_TRACE(bad);
        // The name starts as kept, so each refusal can be checked as leaving it alone.
        AreaText b;
        b.name = "kept";
        EXPECT_FALSE(readArea(bad, b));
        EXPECT_EQ(b.name, "kept");
    }
}

TEST(TagText, RootPositionDirectionAndWeatherFile)
{
    std::string root = "old";
    EXPECT_TRUE(readRoot("http://server:8080/GIS", root));
    EXPECT_EQ(root, "http://server:8080/GIS");
    EXPECT_FALSE(readRoot("", root));
    // A carriage return and line feed inside the root are refused.
    EXPECT_FALSE(readRoot("http://a/\r\nHost: evil", root));
    // A root one character over MAX_ROOT_LENGTH is refused outright, unlike the V5D name below,
    // which is cut.
    EXPECT_FALSE(readRoot(std::string(MAX_ROOT_LENGTH + 1, 'r').c_str(), root));
    // The earlier good value survives all three refusals.
    EXPECT_EQ(root, "http://server:8080/GIS");

    GeoPoint p;
    EXPECT_TRUE(readPosition("71:0:0,42:30:0", p));
    EXPECT_EQ(p, GeoPoint(255600, 153000));
    // A position is exactly one point; an altitude after it is refused.
    EXPECT_FALSE(readPosition("71:0:0,42:30:0 5", p));
    EXPECT_FALSE(readPosition("71:0:0", p));

    float d[3] = {9, 9, 9};
    EXPECT_TRUE(readDirection("0 1 -0.5", d));
    EXPECT_FLOAT_EQ(d[1], 1.0f);
    EXPECT_FLOAT_EQ(d[2], -0.5f);
    EXPECT_TRUE(readDirection("0 0 0", d)); // read; the slider handler refuses it
    EXPECT_FALSE(readDirection("1 0", d));
    // Each of the three components must be a finite number inside a bound, so nan and 1e9 are
    // refused.
    EXPECT_FALSE(readDirection("1 0 nan", d));
    EXPECT_FALSE(readDirection("1e9 0 0", d));

    std::string path;
    EXPECT_TRUE(readV5DFile("/data/storm.v5d", path));
    EXPECT_EQ(path, "/data/storm.v5d");
    // A 2000-character path is cut to MAX_V5D_NAME_LENGTH.
    EXPECT_TRUE(readV5DFile(std::string(2000, 'f').c_str(), path));
    EXPECT_EQ(path.size(), MAX_V5D_NAME_LENGTH);
    path = "kept";
    // An empty path is refused and the earlier value stays.
    EXPECT_FALSE(readV5DFile("", path));
    EXPECT_EQ(path, "kept");
}

} // namespace
