// The feature database stand-in: the feature table, the query parameters and the answer text.
#pragma once

#include <string>
#include <vector>

namespace featureservice {

// The feature kinds the service knows, in the viewer's query order.
extern const char *const FEATURE_KINDS[6];
// Feature names must stay shorter than the viewer's 256-byte name buffer.
constexpr std::size_t MAX_NAME_LENGTH = 255;
// Earth radius used for distances, in statute miles.
constexpr double EARTH_RADIUS_MILES = 3958.8;
// Query strings longer than this are refused.
constexpr std::size_t MAX_QUERY_LENGTH = 4096;

struct Feature {
    std::string kind;
    long id = 0;
    double lon = 0; // degrees, east positive (west negative), as in the query
    double lat = 0; // degrees, north positive
    std::string name;
};

// Reads a table: one feature per line, "kind TAB id TAB longitude TAB latitude TAB name";
// blank lines and lines starting with '#' are skipped. Returns false, with error set to
// "line N: reason", for the first malformed line; features is then left empty.
bool parseTable(const std::string &text, std::vector<Feature> &features, std::string &error);
// parseTable on the contents of a file; a file that cannot be read is an error too.
bool loadTable(const std::string &path, std::vector<Feature> &features, std::string &error);

struct Query {
    double lon = 0;    // select_lon, degrees east
    double lat = 0;    // select_lat
    double radius = 0; // degrees of arc
    std::string feature;
};

// Parses an untrusted CGI query string: '&'-separated key=value pairs, percent-encoded.
// select_lon, select_lat, radius and feature must each appear exactly once; MIval, when
// present, must be gen_query; other keys are ignored. Returns false with a reason otherwise.
bool parseQuery(const std::string &queryString, Query &query, std::string &error);

struct Match {
    const Feature *feature;
    int miles; // great-circle distance rounded to whole miles
};

// Features of the query's kind within its radius (great-circle angle), nearest first; equal
// distances in id order.
std::vector<Match> nearestFeatures(const std::vector<Feature> &table, const Query &query);

// The answer body: the 5-character lead-in "FQ1\r\n", then one record per match:
// "- " name TAB id TAB miles "\r\n".
std::string answerText(const std::vector<Match> &matches);

} // namespace featureservice
