// The SQLite feature database: what it stores, the R*Tree search against the full scan, and the
// search boxes around the date line and the poles.
#include "platform/featureservice/FeatureDatabase.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using featureservice::Feature;
using featureservice::FeatureDatabase;
using featureservice::Match;
using featureservice::Query;

// Runs one nearest search with the R*Tree index on or off and returns the formatted answer text,
// so the two paths can be compared as plain strings; a failed search is recorded as a test failure
// and the text of whatever matches were returned is still given back.
std::string answerOf(FeatureDatabase &db, const Query &q, bool useIndex)
{
    std::vector<Feature> store;
    std::vector<Match> matches;
    std::string error;
    EXPECT_TRUE(db.nearest(q, store, matches, error, useIndex)) << error;
    return featureservice::answerText(matches);
}

// The generator is seeded with 7, so the 20000 features and 300 queries are the same on every run
// and any mismatch can be reproduced.
TEST(FeatureDatabase, IndexAnswersAsTheFullScanEverywhere)
{
    testsupport::TempDir dir;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90), unit(0, 1);
    std::vector<Feature> features;
    for (long id = 1; id <= 20000; ++id) {
        Feature f;
        f.id = id;
        f.kind = featureservice::FEATURE_KINDS[id % 6];
        // Half of them crowd around the date line and the poles, where boxes are hardest.
        f.lon = id % 2 ? lon(random) : (unit(random) < 0.5 ? 179.5 : -179.5) + unit(random) * 0.4;
        // Every fourth id is placed between 89 and 90 degrees north.
        f.lat = id % 4 == 0 ? 89.0 + unit(random) : lat(random);
        f.name = "Feature " + std::to_string(id);
        features.push_back(f);
    }
    std::string error;
    ASSERT_TRUE(featureservice::writeDatabase(dir.file("f.db"), features, error)) << error;
    FeatureDatabase db;
    ASSERT_TRUE(db.open(dir.file("f.db"), error)) << error;
    int nonEmpty = 0;
    for (int k = 0; k < 300; ++k) {
        Query q;
        // Every third query sits 0.1 degree from the date line, alternating sides; every fifth
        // sits at 88.5 north, so many boxes cross the date line or reach the pole.
        q.lon = k % 3 == 0 ? (k % 2 ? 179.9 : -179.9) : lon(random);
        q.lat = k % 5 == 0 ? 88.5 : lat(random);
        // Every seventh query gets a wide radius of up to 30 degrees; the rest stay between 0.01
        // and 3.01 degrees.
        q.radius = k % 7 == 0 ? 30 * unit(random) : 3 * unit(random) + 0.01;
        q.feature = featureservice::FEATURE_KINDS[k % 6];
        const std::string indexed = answerOf(db, q, true);
        EXPECT_EQ(indexed, answerOf(db, q, false))
            << "at " << q.lon << "," << q.lat << " radius " << q.radius;
        // An empty answer is just the five characters "FQ1\r\n", so a longer one holds at least
        // one feature.
        nonEmpty += indexed.size() > 5;
    }
    // The comparison means something only when the answers hold features.
    EXPECT_GT(nonEmpty, 100);
}

TEST(FeatureDatabase, NearestFirstWithinTheRadius)
{
    testsupport::TempDir dir;
    std::vector<Feature> features;
    std::string error;
    ASSERT_TRUE(featureservice::parseTable("lake\t5\t-76.5\t43.05\tNear Lake\n"
                                           "lake\t6\t-76.5\t43.0\tHere Lake\n"
                                           "lake\t7\t-76.5\t44.0\tFar Lake\n"
                                           "school\t8\t-76.5\t43.0\tHere School\n"
                                           "lake\t9\t179.99\t0\tEast Lake\n"
                                           "lake\t10\t-179.99\t0\tWest Lake\n",
                                           features, error))
        << error;
    ASSERT_TRUE(featureservice::writeDatabase(dir.file("f.db"), features, error)) << error;
    FeatureDatabase db;
    ASSERT_TRUE(db.open(dir.file("f.db"), error)) << error;
    // Far Lake, a whole degree north, lies outside the 0.25 radius, and Here School is excluded by
    // its kind; the last field is a whole-number distance, 0 for the lake at the point itself and
    // 3 for Near Lake 0.05 degrees away.
    EXPECT_EQ(answerOf(db, {-76.5, 43.0, 0.25, "lake"}, true),
              "FQ1\r\n- Here Lake\t6\t0\r\n- Near Lake\t5\t3\r\n");
    // Across the date line both neighbours are a mile and a bit away.
    EXPECT_EQ(answerOf(db, {180.0, 0.0, 0.1, "lake"}, true),
              "FQ1\r\n- East Lake\t9\t1\r\n- West Lake\t10\t1\r\n");
    // No lake near the origin: the answer is only the header line.
    EXPECT_EQ(answerOf(db, {0.0, 0.0, 1.0, "lake"}, true), "FQ1\r\n");
}

TEST(FeatureDatabase, MissingOrForeignFilesAreRefused)
{
    testsupport::TempDir dir;
    testsupport::writeFile(dir.file("text.db"), "not a database at all, just text\n");
    std::string error;
    FeatureDatabase missing, foreign;
    EXPECT_FALSE(missing.open(dir.file("none.db"), error));
    EXPECT_FALSE(foreign.open(dir.file("text.db"), error));
    // The error message names the file that was refused.
    EXPECT_NE(error.find("text.db"), std::string::npos) << error;
}

// The radius is in degrees. At 60 north a degree of longitude is half as long, so the longitude
// half-width doubles from 1 to 2. A box reaching 90 spans every longitude. Past the date line the
// box splits into two ranges, and only the first is checked here.
TEST(SearchBox, Table)
{
    const struct {
        const char *name;
        double lon, lat, radius;
        int ranges;
        double west0, east0, south, north;
    } rows[] = {
        {"equator", 10, 0, 1, 1, 9, 11, 0 - 1, 1},
        {"60 north: twice as wide", 10, 60, 1, 1, 10 - 2.0000, 10 + 2.0000, 59, 61},
        {"reaching the pole: all longitudes", 10, 89.5, 1, 1, -180, 180, 88.5, 90},
        {"over the date line eastward", 179.5, 0, 1, 2, 178.5, 180, -1, 1},
        {"over the date line westward", -179.5, 0, 1, 2, -180, -178.5, -1, 1},
    };
    for (const auto &row : rows) {
        const featureservice::SearchBox box =
            featureservice::searchBox(row.lon, row.lat, row.radius);
        EXPECT_EQ(box.ranges, row.ranges) << row.name;
        EXPECT_NEAR(box.west[0], row.west0, 0.01) << row.name;
        EXPECT_NEAR(box.east[0], row.east0, 0.01) << row.name;
        EXPECT_NEAR(box.south, row.south, 1e-9) << row.name;
        EXPECT_NEAR(box.north, row.north, 1e-9) << row.name;
    }
}

} // namespace
