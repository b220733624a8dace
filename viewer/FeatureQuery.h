// The feature query of a picked point: query URLs, the answer parser and the result lines,
// apart from the viewer component so that they are tested without a display.
#pragma once

#include "viewer/gis/GeoPoint.h"

#include <cstddef>
#include <string>

// Value of the radius parameter of every query, in degrees.
constexpr double DBRADIUS = 0.25;
// The six feature kinds, queried in this order; a query's feature index is the position here.
extern const char *const feature_name[6];
constexpr int FEATURE_COUNT = 6;
// Buffer sizes: a query URL, a feature name from an answer (with its NUL).
constexpr std::size_t QUERY_URL_MAX = 1024;
constexpr std::size_t FEATURE_NAME_MAX = 256;
// The query service used when GIS_DB_DBURL is not set.
constexpr const char *DEFAULT_DB_URL = "http://localhost:80/cgi-bin/Webdriver.exe?MIval=gen_query";

namespace featurequery {

// GIS_DB_DBURL when set and not empty, else DEFAULT_DB_URL.
const char *baseURL();

// Writes base + "&select_lon=LON&select_lat=LAT&radius=R&feature=NAME" into buf, the numbers in
// degrees with six decimals and a point whatever the locale; LON is the longitude counted east
// positive (our arc-seconds count west positive). Returns 0, or 1 when feature is out of range
// or the URL does not fit into size bytes (buf then holds an empty string).
int buildQueryURL(char *buf, std::size_t size, const char *base, const GeoPoint &point,
                  int feature);

// Parses an answer of the query service: a 5-character lead-in, then records
// "XXname\tnumber\tdistance\r\n" (XX: any two characters). Returns the smallest distance below
// 9999 and copies that record's name into name (at least FEATURE_NAME_MAX bytes; longer names
// are cut), or -1 when no record was usable. Records whose number or distance cannot be read,
// or whose distance is negative, are skipped. body need not be NUL-terminated; a NUL ends it.
int findTheNearest(const char *body, int length, char *name);

// The results line of a query: "No features of type KIND around\n" for distance -1, else
// "Nearest KIND: NAME, just there|1 mile away|N miles away\n".
std::string answerLine(int feature, int distance, const char *name);

// A picked scene point in geographic coordinates: longitude origin − round(x·3600/lonScale),
// latitude origin − round(z·3600/latScale), height round(y·100/heightScale) + origin height,
// rounding to the nearest with ties to even. False (point untouched) when a value is not a
// number or does not fit into 32 bits, as with a zero scale.
bool sceneToGeo(double x, double y, double z, const GeoPoint &origin, double lonScale,
                double latScale, double heightScale, GeoPoint &point);

} // namespace featurequery
