// SQLite feature database: writing it, opening it read-only and the R*Tree search.
#include "platform/featureservice/FeatureDatabase.h"

#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace featureservice {

namespace {

// Central angle between two points, in radians.
double centralAngle(double lon1, double lat1, double lon2, double lat2)
{
    // This is the haversine formula. Clamping to 1 stops rounding from pushing sqrt(a) above 1,
    // which would make asin return NaN. Example: (0,0) to (90,0) gives a = sin²(π/4) = 0.5 and an
    // angle of 2·asin(0.7071) = π/2.
    const double rad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * rad, dLon = (lon2 - lon1) * rad;
    const double a =
        std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * std::asin(std::min(1.0, std::sqrt(a)));
}

// Runs one or more statements. On failure the SQLite message is copied into error and then freed.
bool exec(sqlite3 *db, const char *sql, std::string &error)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        error = message ? message : "SQLite failed";
        sqlite3_free(message);
        return false;
    }
    return true;
}

// The kind's number in FEATURE_KINDS; -1 for none.
int kindNumber(const std::string &kind)
{
    // A linear search over the six names, giving -1 for any name not in the list.
    for (int k = 0; k < 6; ++k) {
        if (kind == FEATURE_KINDS[k])
            return k;
    }
    return -1;
}

// Each coordinate is scaled to 16 bits (0..65535), then longitude goes into the even bits and
// latitude into the odd bits. Example: lon 180, lat -90 gives x = 65535, y = 0, and z =
// 0x55555555.
std::uint64_t zOrder(double lon, double lat)
{
    // Clamping keeps coordinates outside the valid range on the edges of the grid.
    const auto x = static_cast<std::uint32_t>(std::clamp((lon + 180) / 360, 0.0, 1.0) * 65535);
    const auto y = static_cast<std::uint32_t>(std::clamp((lat + 90) / 180, 0.0, 1.0) * 65535);
    std::uint64_t z = 0;
    for (int b = 0; b < 16; ++b)
        z |= static_cast<std::uint64_t>((x >> b) & 1) << (2 * b) |
             static_cast<std::uint64_t>((y >> b) & 1) << (2 * b + 1);
    return z;
}

// The R*Tree columns are id followed by a min/max pair each for longitude, latitude and kind.
// Every feature is stored as a zero-size box.
const char *const SCHEMA =
    "CREATE TABLE features(id INTEGER PRIMARY KEY, kind TEXT NOT NULL, lon REAL NOT NULL, "
    "lat REAL NOT NULL, name TEXT NOT NULL);"
    "CREATE VIRTUAL TABLE features_rtree USING rtree(id, min_lon, max_lon, min_lat, max_lat, "
    "min_kind, max_kind);";

// The R*Tree stores single-precision boxes rounded outwards; the exact test follows. The kind
// is the tree's third dimension (its number in FEATURE_KINDS), so that the tree alone picks the
// candidates of one kind.
const char *const BY_INDEX =
    "SELECT f.id, f.kind, f.lon, f.lat, f.name FROM features_rtree r JOIN features f ON f.id = "
    "r.id WHERE r.max_lon >= ?1 AND r.min_lon <= ?2 AND r.max_lat >= ?3 AND r.min_lat <= ?4 "
    "AND r.min_kind <= ?5 AND r.max_kind >= ?5 AND f.kind = ?6";
// Every row of one kind, read when the index is bypassed.
const char *const BY_SCAN = "SELECT id, kind, lon, lat, name FROM features WHERE kind = ?1";

} // namespace

SearchBox searchBox(double lon, double lat, double radius)
{
    // A single range is the default. The second range is filled only when the area wraps past
    // ±180.
    SearchBox box{};
    box.south = std::max(-90.0, lat - radius);
    box.north = std::min(90.0, lat + radius);
    box.ranges = 1;
    const double rad = M_PI / 180.0;
    // Near a pole, or with a radius that reaches it, every longitude may be within reach.
    if (lat + radius >= 90 || lat - radius <= -90 || radius >= 90) {
        box.west[0] = -180;
        box.east[0] = 180;
        return box;
    }
    // The widest longitude difference of a circle of angular radius r around latitude φ:
    // asin(sin r / cos φ).
    const double ratio = std::sin(radius * rad) / std::cos(lat * rad);
    // A ratio of 1 or more means the circle reaches every longitude.
    const double dLon = ratio >= 1 ? 180 : std::asin(ratio) / rad + 1e-9;
    double w = lon - dLon, e = lon + dLon;
    if (dLon >= 180) {
        w = -180;
        e = 180;
    }
    box.west[0] = std::max(w, -180.0);
    box.east[0] = std::min(e, 180.0);
    // Example: lon -179 with dLon 2 gives w = -181 and e = -177, so the ranges are [-180, -177]
    // and [179, 180].
    if (w < -180) {
        box.west[1] = w + 360;
        box.east[1] = 180;
        box.ranges = 2;
    } else if (e > 180) {
        box.west[1] = -180;
        box.east[1] = e - 360;
        box.ranges = 2;
    }
    return box;
}

bool writeDatabase(const std::string &path, const std::vector<Feature> &features,
                   std::string &error)
{
    // The temporary name is the path plus the process id. Any file already at that name is removed
    // before the database is created.
    const std::string tmp = path + ".tmp." + std::to_string(::getpid());
    ::unlink(tmp.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = "cannot create " + tmp + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return false;
    }
    // Journaling and syncing are off and all rows go into one transaction, for load speed. Safety
    // comes instead from writing to the temporary file, which a failure removes.
    bool ok = exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;", error) &&
              exec(db, SCHEMA, error);
    sqlite3_stmt *row = nullptr, *box = nullptr;
    // Each statement is prepared once and rebound for every feature. Parameters ?2, ?3 and ?4 are
    // each used twice, so min equals max in every dimension.
    ok = ok &&
         sqlite3_prepare_v2(db, "INSERT INTO features VALUES(?1, ?2, ?3, ?4, ?5)", -1, &row,
                            nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db, "INSERT INTO features_rtree VALUES(?1, ?2, ?2, ?3, ?3, ?4, ?4)", -1,
                            &box, nullptr) == SQLITE_OK;
    // Inserted in Z order (longitude and latitude bits interleaved), the R*Tree fills its nodes
    // with neighbours: loading is several times faster than in arbitrary order.
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    order.reserve(features.size());
    for (std::size_t i = 0; i < features.size(); ++i)
        order.push_back({zOrder(features[i].lon, features[i].lat), i});
    // The pairs sort by Z value first, and equal Z values by input index.
    std::sort(order.begin(), order.end());
    // The loop stops at the first failed insert, with error naming that feature's id.
    for (std::size_t k = 0; ok && k < order.size(); ++k) {
        const Feature &f = features[order[k].second];
        sqlite3_bind_int64(row, 1, f.id);
        sqlite3_bind_text(row, 2, f.kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_double(row, 3, f.lon);
        sqlite3_bind_double(row, 4, f.lat);
        sqlite3_bind_text(row, 5, f.name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(box, 1, f.id);
        sqlite3_bind_double(box, 2, f.lon);
        sqlite3_bind_double(box, 3, f.lat);
        // The kind number is the third dimension, so an index query can select one kind.
        sqlite3_bind_int(box, 4, kindNumber(f.kind));
        ok = sqlite3_step(row) == SQLITE_DONE && sqlite3_step(box) == SQLITE_DONE;
        if (!ok)
            error = "feature " + std::to_string(f.id) + ": " + sqlite3_errmsg(db);
        // A statement must be reset before it can be stepped again with new bindings.
        sqlite3_reset(row);
        sqlite3_reset(box);
    }
    // A failed prepare leaves error empty, so SQLite's current message is used instead.
    if (!ok && error.empty())
        error = sqlite3_errmsg(db);
    sqlite3_finalize(row);
    sqlite3_finalize(box);
    // COMMIT runs only when everything succeeded. Closing the connection without it rolls the
    // transaction back.
    ok = ok && exec(db, "COMMIT;", error);
    // A failed close also makes the whole write fail.
    if (sqlite3_close(db) != SQLITE_OK)
        ok = false;
    // rename puts the finished file in place of any file at path in a single step.
    if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot move the database to " + path;
        ok = false;
    }
    // On any failure the temporary file is removed and the file at path is left untouched.
    if (!ok)
        ::unlink(tmp.c_str());
    return ok;
}

// SQLite's finalize and close accept null, so destroying an object that was never opened does
// nothing.
FeatureDatabase::~FeatureDatabase()
{
    sqlite3_finalize(byIndex);
    sqlite3_finalize(byScan);
    sqlite3_close(db);
}

bool FeatureDatabase::open(const std::string &path, std::string &error)
{
    // A second open is refused, so the prepared statements and connection already held are kept.
    if (db) {
        error = "already open";
        return false;
    }
    // Preparing both queries at open fails when the features tables are missing, so a file that is
    // not a feature database is refused here.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, BY_INDEX, -1, &byIndex, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, BY_SCAN, -1, &byScan, nullptr) != SQLITE_OK) {
        error = "cannot open the feature database " + path + ": " +
                (db ? sqlite3_errmsg(db) : "out of memory");
        return false;
    }
    return true;
}

bool FeatureDatabase::nearest(const Query &query, std::vector<Feature> &store,
                              std::vector<Match> &matches, std::string &error, bool useIndex)
{
    // Both outputs start empty. If a later step fails, store may hold some rows, but matches stays
    // empty.
    store.clear();
    matches.clear();
    if (!db) {
        error = "no database";
        return false;
    }
    const SearchBox box = searchBox(query.lon, query.lat, query.radius);
    // The radius is converted from degrees to radians so it can be compared with the central
    // angle.
    const double radius = query.radius * M_PI / 180.0;
    std::vector<std::pair<double, std::size_t>> found;
    // Reads every row, computes the exact angle, and keeps the rows within the radius. found
    // records store indices rather than pointers, because store keeps growing while rows are read.
    auto collect = [&](sqlite3_stmt *st) {
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            Feature f;
            f.id = static_cast<long>(sqlite3_column_int64(st, 0));
            const unsigned char *kind = sqlite3_column_text(st, 1);
            f.kind = kind ? reinterpret_cast<const char *>(kind) : "";
            f.lon = sqlite3_column_double(st, 2);
            f.lat = sqlite3_column_double(st, 3);
            const unsigned char *name = sqlite3_column_text(st, 4);
            f.name = name ? reinterpret_cast<const char *>(name) : "";
            const double angle = centralAngle(query.lon, query.lat, f.lon, f.lat);
            if (angle > radius)
                continue;
            found.push_back({angle, store.size()});
            store.push_back(std::move(f));
        }
        // Resetting after each run lets the statement serve the next range or the next query.
        sqlite3_reset(st);
        if (rc != SQLITE_DONE) {
            error = sqlite3_errmsg(db);
            return false;
        }
        return true;
    };
    if (useIndex) {
        // One pass runs per longitude range, each with the same latitude bounds and kind.
        for (int k = 0; k < box.ranges; ++k) {
            sqlite3_bind_double(byIndex, 1, box.west[k]);
            sqlite3_bind_double(byIndex, 2, box.east[k]);
            sqlite3_bind_double(byIndex, 3, box.south);
            sqlite3_bind_double(byIndex, 4, box.north);
            // ?5 selects the kind in the tree's third dimension, and ?6 also checks the stored
            // kind text.
            sqlite3_bind_int(byIndex, 5, kindNumber(query.feature));
            sqlite3_bind_text(byIndex, 6, query.feature.c_str(), -1, SQLITE_TRANSIENT);
            if (!collect(byIndex))
                return false;
        }
    } else {
        sqlite3_bind_text(byScan, 1, query.feature.c_str(), -1, SQLITE_TRANSIENT);
        if (!collect(byScan))
            return false;
    }
    // Two longitude ranges never overlap, so no feature is found twice.
    std::sort(found.begin(), found.end(), [&](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return store[a.second].id < store[b.second].id;
    });
    // Pointers into store are taken only once it has stopped growing. They stay valid until store
    // is next changed.
    for (const auto &p : found)
        matches.push_back(
            {&store[p.second], static_cast<int>(std::lround(p.first * EARTH_RADIUS_MILES))});
    return true;
}

} // namespace featureservice
