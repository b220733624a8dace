// The feature database: point features in SQLite with an R*Tree index over their positions.
#pragma once

#include "platform/featureservice/FeatureService.h"

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace featureservice {

// Writes the features to a new database at path (replacing any file there, through a
// temporary file renamed into place). Returns false with error set.
bool writeDatabase(const std::string &path, const std::vector<Feature> &features,
                   std::string &error);

// A database opened read-only for queries.
class FeatureDatabase {
public:
    FeatureDatabase() = default;
    ~FeatureDatabase();
    FeatureDatabase(const FeatureDatabase &) = delete;
    FeatureDatabase &operator=(const FeatureDatabase &) = delete;

    // Opens the database read-only. Returns false with error set when it is missing or not a
    // feature database.
    bool open(const std::string &path, std::string &error);

    // The features of the query's kind within its radius, nearest first (equal distances in id
    // order): candidates from the R*Tree's bounding boxes, then the exact great-circle angle.
    // With useIndex false the whole table is scanned instead (the reference the benchmark
    // compares with). The matches point into `store`. Returns false with error set.
    bool nearest(const Query &query, std::vector<Feature> &store, std::vector<Match> &matches,
                 std::string &error, bool useIndex = true);

private:
    sqlite3 *db = nullptr;
    sqlite3_stmt *byIndex = nullptr;
    sqlite3_stmt *byScan = nullptr;
};

// The longitude and latitude ranges (degrees) that hold every point within `radius` degrees of
// arc of (lon, lat): one or two longitude ranges (two when the area crosses the date line).
struct SearchBox {
    double west[2], east[2];
    int ranges;
    double south, north;
};
SearchBox searchBox(double lon, double lat, double radius);

} // namespace featureservice
