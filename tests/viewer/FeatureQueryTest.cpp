// Feature queries of a picked point: query URLs, the answer parser, the result lines and the
// conversion of a picked scene point to arc-seconds.
#include "viewer/FeatureQuery.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const base = "http://db:80/cgi-bin/Webdriver.exe?MIval=gen_query";

// Expected refusals read "(refused:)", which holds only when buildQueryURL leaves an empty string
// in buf. The 'x' fill keeps a leftover zero byte on the stack from passing for that.
std::string url(const GeoPoint &p, int feature, const char *b = base)
{
    char buf[QUERY_URL_MAX];
    std::memset(buf, 'x', sizeof buf);
    if (featurequery::buildQueryURL(buf, sizeof buf, b, p, feature) != 0)
        return "(refused:" + std::string(buf) + ")";
    return buf;
}

// GeoPoint takes arc-seconds with west positive: 275400 s becomes -76.500000 and 154800 s becomes
// 43.000000. Feature indexes 0 to 5 select the kinds in the order of kinds.
TEST(QueryURL, SixFeaturesOfAWestNorthPoint)
{
    // 76° 30' W, 43° N.
    const GeoPoint p(76 * 3600 + 30 * 60, 43 * 3600);
    const char *const kinds[] = {"airport", "hospital", "lake", "military", "reserve", "school"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(url(p, i), std::string(base) +
                                 "&select_lon=-76.500000&select_lat=43.000000&radius=0.250000"
                                 "&feature=" +
                                 kinds[i]);
}

struct URLRow {
    const char *name;
    GeoPoint point;
    int feature;
    std::string expected;
};

TEST(QueryURL, Table)
{
    const std::string b = base;
    // 280801 s / 3600 = 78.000277…, printed as six decimals and negated to -78.000278. 155999 s
    // gives 43.333056. -10800 s (east) gives +3.000000, and -120600 s gives -33.500000.
    const URLRow rows[] = {
        {"seconds become six decimals", GeoPoint(280801, 155999), 5,
         b + "&select_lon=-78.000278&select_lat=43.333056&radius=0.250000&feature=school"},
        {"east longitude is positive, not --", GeoPoint(-3600 * 3, 3600 * 51), 2,
         b + "&select_lon=3.000000&select_lat=51.000000&radius=0.250000&feature=lake"},
        {"southern latitude", GeoPoint(3600 * 70, -3600 * 33 - 1800), 0,
         b + "&select_lon=-70.000000&select_lat=-33.500000&radius=0.250000&feature=airport"},
        {"feature index too large", GeoPoint(0, 0), 6, "(refused:)"},
        {"negative feature index", GeoPoint(0, 0), -1, "(refused:)"},
    };
    for (const URLRow &row : rows)
        EXPECT_EQ(url(row.point, row.feature), row.expected) << row.name;
}

TEST(QueryURL, BaseTooLongForTheBufferIsRefused)
{
    // A base longer than the whole buffer is refused.
    const std::string longBase = "http://db/" + std::string(QUERY_URL_MAX, 'a');
    EXPECT_EQ(url(GeoPoint(1, 1), 0, longBase.c_str()), "(refused:)");
    // Just fitting: the URL and its NUL fill the buffer.
    const std::string tail = "&select_lon=-0.000278&select_lat=0.000278&radius=0.250000"
                             "&feature=airport";
    const std::string fitting =
        "http://db/" + std::string(QUERY_URL_MAX - 1 - tail.size() - 10, 'a');
    EXPECT_EQ(url(GeoPoint(1, 1), 0, fitting.c_str()), fitting + tail);
    // A single character more no longer fits, and the URL is refused whole rather than cut short.
    const std::string over = fitting + "a";
    EXPECT_EQ(url(GeoPoint(1, 1), 0, over.c_str()), "(refused:)");
}

// Setting the variable to an empty string falls back to DEFAULT_DB_URL, just as unsetting it does.
// The test ends with the variable unset so later tests get the default.
TEST(QueryURL, BaseFromTheEnvironment)
{
    ::setenv("GIS_DB_DBURL", "http://127.0.0.1:8123/cgi-bin/q?x=1", 1);
    EXPECT_STREQ(featurequery::baseURL(), "http://127.0.0.1:8123/cgi-bin/q?x=1");
    ::setenv("GIS_DB_DBURL", "", 1);
    EXPECT_STREQ(featurequery::baseURL(), DEFAULT_DB_URL);
    ::unsetenv("GIS_DB_DBURL");
    EXPECT_STREQ(featurequery::baseURL(),
                 "http://localhost:80/cgi-bin/Webdriver.exe?MIval=gen_query");
}

// A distance of -1 means no record qualified, and then feature is not checked.
struct AnswerRow {
    const char *name;
    std::string body;
    int distance;
    std::string feature;
};

// Builds one answer record: "- ", the name, a tab, the numbers and CRLF; numbers is normally
// "<number>\t<distance>".
std::string rec(const std::string &name, const std::string &numbers)
{
    return "- " + name + "\t" + numbers + "\r\n";
}

TEST(FindTheNearest, Table)
{
    // Each answer body starts with this lead-in line before its records.
    const std::string lead = "FQ1\r\n";
    const std::string longName(300, 'n');
    // As the rows show, the smallest distance in the range 0 to 9998 wins and the first of equal
    // distances is kept. Records with a missing, negative or overflowing number are skipped. The
    // text stops at a NUL, and a record may end at a lone CR at the end of the buffer.
    const AnswerRow rows[] = {
        {"one record", lead + rec("Pearson", "101\t12"), 12, "Pearson"},
        {"smallest of 12, 3 and 7",
         lead + rec("Twelve", "1\t12") + rec("Three", "2\t3") + rec("Seven", "3\t7"), 3, "Three"},
        {"first of equal distances", lead + rec("A", "1\t4") + rec("B", "2\t4"), 4, "A"},
        {"zero", lead + rec("Here", "1\t0"), 0, "Here"},
        {"one", lead + rec("Near", "1\t1"), 1, "Near"},
        {"9999 is never reported", lead + rec("Far", "1\t9999"), -1, ""},
        {"10000 neither", lead + rec("Farther", "1\t10000") + rec("Near", "2\t9998"), 9998, "Near"},
        {"negative distance skipped", lead + rec("Odd", "1\t-1") + rec("Real", "2\t5"), 5, "Real"},
        {"lead-in only", lead, -1, ""},
        {"empty", "", -1, ""},
        {"shorter than the lead-in", "FQ1", -1, ""},
        {"no carriage return", lead + "- Name\t1\t4\n", -1, ""},
        {"record without a tab", lead + "- Name 1 4\r\n", -1, ""},
        {"distance missing", lead + rec("NoDist", "7\t") + rec("Ok", "8\t9"), 9, "Ok"},
        {"number missing", lead + rec("NoNum", "\tx") + rec("Ok", "8\t2"), 2, "Ok"},
        {"distance overflowing int", lead + rec("Huge", "1\t99999999999"), -1, ""},
        {"number overflowing long", lead + rec("Huge", "999999999999999999999\t3"), -1, ""},
        {"blanks as sscanf takes them", lead + rec("Blank", " 5  6"), 6, "Blank"},
        {"name cut at 255 characters", lead + rec(longName, "1\t2"), 2, longName.substr(0, 255)},
        {"NUL ends the text", lead + rec("A", "1\t8") + std::string(1, '\0') + rec("B", "2\t1"), 8,
         "A"},
        {"ends right after a carriage return", lead + "- Cut\t1\t3\r", 3, "Cut"},
        {"carriage return as last byte of the lead-in region", "FQ1\r\n\r", -1, ""},
    };
    for (const AnswerRow &row : rows) {
        char name[FEATURE_NAME_MAX];
        // The name starts empty. It is compared only for rows whose distance is non-negative.
        std::strcpy(name, "");
        // A buffer without a NUL after the body, as the fetcher hands it over.
        std::vector<char> body(row.body.begin(), row.body.end());
        // The length is passed separately, so the parser must stop at body.size() without a
        // terminator.
        const int d =
            featurequery::findTheNearest(body.data(), static_cast<int>(body.size()), name);
        EXPECT_EQ(d, row.distance) << row.name;
        if (row.distance >= 0) {
            EXPECT_EQ(std::string(name), row.feature) << row.name;
        }
    }
}

TEST(AnswerLine, Texts)
{
    // -1 yields the "No features" sentence, 0 yields "just there", 1 yields the singular "mile",
    // and larger distances the plural.
    EXPECT_EQ(featurequery::answerLine(2, -1, ""), "No features of type lake around\n");
    EXPECT_EQ(featurequery::answerLine(0, 0, "Pearson"), "Nearest airport: Pearson, just there\n");
    EXPECT_EQ(featurequery::answerLine(1, 1, "General"),
              "Nearest hospital: General, 1 mile away\n");
    EXPECT_EQ(featurequery::answerLine(5, 3, "Trent University"),
              "Nearest school: Trent University, 3 miles away\n");
}

// From the rows: longitude drops by x·3600/lonScale arc-seconds and latitude by z·3600/latScale.
// Height rises by y·100/heightScale. For example, x = 100 at scale 3600 gives 275400 - 100 =
// 275300.
struct GeoRow {
    const char *name;
    double x, y, z;
    double lonScale, latScale, heightScale;
    bool ok;
    GeoPoint expected;
};

TEST(SceneToGeo, Table)
{
    const GeoPoint origin(275400, 154800, 10);
    // Results round half to even: 0.5→0, 1.5→2, 2.5→2, with the same for negatives. Refusals cover
    // a zero scale, an offset past 32 bits, and NaN; -2147400000 plus the origin 275400 exceeds
    // 2147483647.
    const GeoRow rows[] = {
        {"origin", 0, 0, 0, 3600, 3600, 100, true, GeoPoint(275400, 154800, 10)},
        {"east and south", 100, 5, 200, 3600, 3600, 100, true, GeoPoint(275300, 154600, 15)},
        {"scaled: one unit per degree", 0.5, 1, -0.25, 1, 1, 1, true,
         GeoPoint(275400 - 1800, 154800 + 900, 110)},
        {"ties go to even", 0.5, 2.5, 1.5, 3600, 3600, 100, true, GeoPoint(275400, 154798, 12)},
        {"negative ties too", -0.5, -2.5, -1.5, 3600, 3600, 100, true, GeoPoint(275400, 154802, 8)},
        {"zero scale", 1, 0, 0, 0, 3600, 100, false, GeoPoint()},
        {"huge offset", 1e12, 0, 0, 3600, 3600, 100, false, GeoPoint()},
        {"beyond 32 bits after adding the origin", -2147400000.0, 0, 0, 3600, 3600, 100, false,
         GeoPoint()},
        {"not a number", 0, 0, std::nan(""), 3600, 3600, 100, false, GeoPoint()},
    };
    for (const GeoRow &row : rows) {
        // p is preset to (-1, -1, -1) so that refused rows can check that sceneToGeo left it
        // untouched.
        GeoPoint p(-1, -1, -1);
        const bool ok = featurequery::sceneToGeo(row.x, row.y, row.z, origin, row.lonScale,
                                                 row.latScale, row.heightScale, p);
        EXPECT_EQ(ok, row.ok) << row.name;
        EXPECT_EQ(p, row.ok ? row.expected : GeoPoint(-1, -1, -1)) << row.name;
    }
}

} // namespace
