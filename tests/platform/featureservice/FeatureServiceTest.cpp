// The feature table reader, the query-string parser, the nearest-feature search and the answer
// text of the feature query service.
#include "platform/featureservice/FeatureService.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using namespace featureservice;

// One parseQuery case. Rows with ok false carry zeros and an empty feature that are never
// compared, because the loop moves on after checking the error text.
struct QueryRow {
    const char *name;
    std::string text;
    bool ok;
    double lon, lat, radius;
    const char *feature;
};

TEST(FeatureQueryString, Table)
{
    // Accepted rows show keys in any order, unknown keys ignored, and percent escapes decoded
    // before the number or kind is read (%2D77.5 gives -77.5, m%69litary gives military). Refused
    // rows cover missing or repeated keys, malformed or out-of-range numbers, unknown kinds, bad
    // escapes, control bytes, another MIval and an over-long string.
    const QueryRow rows[] = {
        {"viewer's query",
         "MIval=gen_query&select_lon=-76.500000&select_lat=43.000000&radius=0.250000&feature=lake",
         true, -76.5, 43.0, 0.25, "lake"},
        {"without MIval", "select_lon=-79&select_lat=43.5&radius=1&feature=school", true, -79, 43.5,
         1, "school"},
        {"any order, unknown keys ignored",
         "feature=airport&x=1&radius=0.5&select_lat=44&select_lon=-78.25&", true, -78.25, 44, 0.5,
         "airport"},
        {"percent-encoded", "select_lon=%2D77.5&select_lat=43&radius=0.25&feature=m%69litary", true,
         -77.5, 43, 0.25, "military"},
        {"east longitude", "select_lon=3.5&select_lat=-10&radius=2&feature=reserve", true, 3.5, -10,
         2, "reserve"},
        {"empty", "", false, 0, 0, 0, ""},
        {"missing feature", "select_lon=-76.5&select_lat=43&radius=0.25", false, 0, 0, 0, ""},
        {"missing radius", "select_lon=-76.5&select_lat=43&feature=lake", false, 0, 0, 0, ""},
        {"repeated key", "select_lon=-76.5&select_lon=-70&select_lat=43&radius=0.25&feature=lake",
         false, 0, 0, 0, ""},
        {"double minus (east point written as -%f)",
         "select_lon=--3.000000&select_lat=43&radius=0.25&feature=lake", false, 0, 0, 0, ""},
        {"trailing junk", "select_lon=-76.5x&select_lat=43&radius=0.25&feature=lake", false, 0, 0,
         0, ""},
        {"exponent", "select_lon=-7e1&select_lat=43&radius=0.25&feature=lake", false, 0, 0, 0, ""},
        {"blank number", "select_lon=&select_lat=43&radius=0.25&feature=lake", false, 0, 0, 0, ""},
        {"nan", "select_lon=nan&select_lat=43&radius=0.25&feature=lake", false, 0, 0, 0, ""},
        {"longitude out of range", "select_lon=-180.5&select_lat=43&radius=0.25&feature=lake",
         false, 0, 0, 0, ""},
        {"latitude out of range", "select_lon=-76&select_lat=90.01&radius=0.25&feature=lake", false,
         0, 0, 0, ""},
        {"zero radius", "select_lon=-76&select_lat=43&radius=0&feature=lake", false, 0, 0, 0, ""},
        {"negative radius", "select_lon=-76&select_lat=43&radius=-1&feature=lake", false, 0, 0, 0,
         ""},
        {"unknown feature", "select_lon=-76&select_lat=43&radius=1&feature=castle", false, 0, 0, 0,
         ""},
        {"feature with SQL", "select_lon=-76&select_lat=43&radius=1&feature=lake'%20OR%201=1",
         false, 0, 0, 0, ""},
        {"broken escape", "select_lon=-76&select_lat=43&radius=1&feature=lak%e", false, 0, 0, 0,
         ""},
        {"escape cut short", "select_lon=-76&select_lat=43&radius=1&feature=lake%", false, 0, 0, 0,
         ""},
        {"encoded control character", "select_lon=-76&select_lat=43&radius=1&feature=lake%0A",
         false, 0, 0, 0, ""},
        {"encoded NUL", "select_lon=-76&select_lat=43&radius=1&feature=lake%00x", false, 0, 0, 0,
         ""},
        {"other MIval", "MIval=drop&select_lon=-76&select_lat=43&radius=1&feature=lake", false, 0,
         0, 0, ""},
        {"too long",
         "select_lon=-76&select_lat=43&radius=1&feature=lake&pad=" + std::string(5000, 'a'), false,
         0, 0, 0, ""},
    };
    for (const QueryRow &row : rows) {
        Query q;
        std::string error;
        // parseQuery fills q and returns true, or returns false with a reason in error.
        const bool ok = parseQuery(row.text, q, error);
        EXPECT_EQ(ok, row.ok) << row.name << ": " << error;
        if (!ok) {
            // Every refusal must carry a reason. On a mismatch, the row name and that reason are
            // printed together.
            EXPECT_FALSE(error.empty()) << row.name;
            continue;
        }
        // The parsed fields are compared only after a successful parse.
        EXPECT_DOUBLE_EQ(q.lon, row.lon) << row.name;
        EXPECT_DOUBLE_EQ(q.lat, row.lat) << row.name;
        EXPECT_DOUBLE_EQ(q.radius, row.radius) << row.name;
        EXPECT_EQ(q.feature, row.feature) << row.name;
    }
}

// One parseTable case: the input text, how many features it must yield, and the error prefix it
// must produce.
struct TableRow {
    const char *name;
    std::string text;
    std::size_t count; // features read; 0 with error set for a refused table
    // Prefix the error text must start with. An empty prefix means the table must be accepted.
    const char *error;
};

TEST(FeatureTable, Table)
{
    const TableRow rows[] = {
        {"comments, blank lines and CRLF",
         "# kinds\n\nlake\t1\t-77.9\t43.7\tLake Ontario\r\nschool\t2\t-79.4\t43.66\tU of T\n", 2,
         ""},
        {"empty", "", 0, ""},
        {"four fields", "lake\t1\t-77.9\t43.7\n", 0, "line 1: expected 5"},
        {"six fields", "lake\t1\t-77.9\t43.7\tA\tB\n", 0, "line 1: expected 5"},
        {"unknown kind", "# x\npond\t1\t-77.9\t43.7\tA\n", 0, "line 2: unknown kind"},
        {"zero id", "lake\t0\t-77.9\t43.7\tA\n", 0, "line 1: bad id"},
        {"duplicate id", "lake\t1\t-77.9\t43.7\tA\nschool\t1\t-77\t43\tB\n", 0,
         "line 2: duplicate id"},
        {"bad longitude", "lake\t1\t-777.9\t43.7\tA\n", 0, "line 1: bad longitude"},
        {"bad latitude", "lake\t1\t-77.9\tnorth\tA\n", 0, "line 1: bad latitude"},
        {"empty name", "lake\t1\t-77.9\t43.7\t\n", 0, "line 1: name empty"},
        {"name of 256", "lake\t1\t-77.9\t43.7\t" + std::string(256, 'n') + "\n", 0,
         "line 1: name empty or longer"},
        {"name of 255", "lake\t1\t-77.9\t43.7\t" + std::string(255, 'n') + "\n", 1, ""},
        {"control character", "lake\t1\t-77.9\t43.7\tA\rB\n", 0, "line 1: control"},
    };
    for (const TableRow &row : rows) {
        std::vector<Feature> features;
        std::string error;
        const bool ok = parseTable(row.text, features, error);
        // Whether parsing succeeds is judged only by whether the row expects an error.
        EXPECT_EQ(ok, std::string(row.error).empty()) << row.name;
        EXPECT_EQ(features.size(), row.count) << row.name;
        // rfind(prefix, 0) == 0 holds only when error begins with the prefix. An empty prefix
        // matches any text, so accepted rows place no demand on error.
        EXPECT_EQ(error.rfind(row.error, 0), 0u) << row.name << ": " << error;
    }
}

TEST(FeatureTable, MissingFileIsAnError)
{
    std::vector<Feature> features;
    std::string error;
    // The error for an unreadable file must name the path that failed.
    EXPECT_FALSE(loadTable("/nonexistent/table.tsv", features, error));
    EXPECT_NE(error.find("/nonexistent/table.tsv"), std::string::npos);
}

TEST(FeatureTable, ShippedTableCoversTheSampleRegionWithEveryKind)
{
    std::vector<Feature> features;
    std::string error;
    // The table comes from the directory GIS_BIN_DIR names. If it cannot be loaded, ASSERT_TRUE
    // stops this test and prints the reason.
    ASSERT_TRUE(loadTable(std::string(GIS_BIN_DIR) + "/featurequery.tsv", features, error))
        << error;
    std::set<std::string> kinds;
    int inside = 0;
    for (const Feature &f : features) {
        kinds.insert(f.kind);
        // In and around 80 W..77 W, 42.5 N..45 N.
        EXPECT_GE(f.lon, -81.0) << f.name;
        EXPECT_LE(f.lon, -76.0) << f.name;
        EXPECT_GE(f.lat, 42.0) << f.name;
        EXPECT_LE(f.lat, 45.5) << f.name;
        // The bounds above allow about a degree of margin around the sample region. Only features
        // inside the region itself are counted.
        if (f.lon >= -80 && f.lon <= -77 && f.lat >= 42.5 && f.lat <= 45)
            ++inside;
    }
    // Six kinds must appear, so a kind with no rows in the table would fail here.
    EXPECT_EQ(kinds.size(), 6u);
    EXPECT_GT(inside, 60);
}

// Distances in the comments are measured from -76.50, 43.00. A degree of latitude is about 69
// miles, so 0.1 north is 6.9 mi. Longitude shrinks by cos 43° ≈ 0.73, so 0.1 west is about 5.1 mi.
// Schools 31 and 30 are listed out of id order, so their expected order cannot come from table
// order.
const std::string smallTable = "airport\t11\t-76.50\t43.10\tNorth Field\n" // 6.9 mi north
                               "airport\t12\t-76.50\t42.95\tSouth Field\n" // 3.5 mi south
                               "airport\t13\t-76.60\t43.00\tWest Field\n"  // 5.1 mi west
                               "airport\t14\t-76.50\t44.00\tFar Field\n"   // 69 mi north
                               "lake\t21\t-76.50\t43.00\tPoint Lake\n"     // at the point
                               "school\t31\t-76.45\t43.00\tEast School\n"  // 2.5 mi east
                               "school\t30\t-76.55\t43.00\tWest School\n"; // 2.5 mi west

TEST(NearestFeatures, WithinTheRadiusNearestFirst)
{
    std::vector<Feature> table;
    std::string error;
    ASSERT_TRUE(parseTable(smallTable, table, error)) << error;
    Query q;
    q.lon = -76.5;
    q.lat = 43.0;
    // The radius is in degrees. 0.25 keeps the fields 0.05 to 0.1 degree away and drops Far Field,
    // which is 1 degree north.
    q.radius = 0.25;
    q.feature = "airport";
    const std::vector<Match> m = nearestFeatures(table, q);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].feature->name, "South Field");
    // Miles are whole numbers: 3.45 rounds to 3, 5.06 to 5 and 6.9 to 7.
    EXPECT_EQ(m[0].miles, 3);
    EXPECT_EQ(m[1].feature->name, "West Field");
    EXPECT_EQ(m[1].miles, 5);
    EXPECT_EQ(m[2].feature->name, "North Field");
    EXPECT_EQ(m[2].miles, 7);

    q.feature = "lake";
    const std::vector<Match> lake = nearestFeatures(table, q);
    ASSERT_EQ(lake.size(), 1u);
    // A feature exactly at the query point still matches, at 0 miles.
    EXPECT_EQ(lake[0].miles, 0);

    // Equal distances come in id order.
    q.feature = "school";
    const std::vector<Match> schools = nearestFeatures(table, q);
    ASSERT_EQ(schools.size(), 2u);
    // Both schools are 0.05 degree away, so the lower id must come first whatever the table order.
    EXPECT_EQ(schools[0].feature->id, 30);
    EXPECT_EQ(schools[1].feature->id, 31);

    // No rows are of this kind, so nothing matches.
    q.feature = "hospital";
    EXPECT_TRUE(nearestFeatures(table, q).empty());
    q.feature = "airport";
    // 0.04 degree is less than South Field's 0.05, so none of the airports is within reach.
    q.radius = 0.04;
    EXPECT_TRUE(nearestFeatures(table, q).empty());
}

TEST(AnswerText, LeadInThenOneRecordPerMatch)
{
    // Only name and id are set. The record text takes those two from the Feature and miles from
    // the Match.
    Feature a;
    a.name = "South Field";
    a.id = 12;
    Feature b;
    b.name = "West Field";
    b.id = 13;
    // With no matches, the answer is the lead-in line alone. Each match then adds "-
    // name<TAB>id<TAB>miles" followed by CRLF, in the order given.
    EXPECT_EQ(answerText({}), "FQ1\r\n");
    EXPECT_EQ(answerText({{&a, 3}, {&b, 5}}),
              "FQ1\r\n- South Field\t12\t3\r\n- West Field\t13\t5\r\n");
}

} // namespace
