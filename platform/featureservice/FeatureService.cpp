// The feature table, query-string parsing, nearest-feature search and answer text of the
// feature database stand-in.
#include "platform/featureservice/FeatureService.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <utility>

namespace featureservice {

// A kind's position in this array is the number the database stores for it.
const char *const FEATURE_KINDS[6] = {"airport",  "hospital", "lake",
                                      "military", "reserve",  "school"};

namespace {

bool isKind(const std::string &s)
{
    return std::find(std::begin(FEATURE_KINDS), std::end(FEATURE_KINDS), s) !=
           std::end(FEATURE_KINDS);
}

// A whole decimal number, independent of the locale; no blanks, no infinities.
bool parseNumber(const std::string &s, double &out)
{
    // The fixed format rejects exponents, and from_chars rejects a leading '+'. Example: "1e3"
    // stops at 'e', so ptr != end and the text is refused. isfinite rejects "inf" and "nan".
    if (s.empty())
        return false;
    double v = 0;
    const char *end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

bool parseId(const std::string &s, long &out)
{
    long v = 0;
    const char *end = s.data() + s.size();
    const auto r = std::from_chars(s.data(), end, v);
    // Accepts 1 to 2147483647 only. Zero, negative numbers, blanks, a '+' sign and trailing text
    // all fail.
    if (s.empty() || r.ec != std::errc() || r.ptr != end || v <= 0 || v > 2147483647L)
        return false;
    out = v;
    return true;
}

std::vector<std::string> split(const std::string &s, char sep)
{
    // The result always has at least one field. "" gives one empty field, and "a\t" gives "a" and
    // "".
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos)
            return out;
        start = at + 1;
    }
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoding with '+' for a blank; false for a broken escape or a decoded control
// character (nothing we answer to contains one).
bool decode(const std::string &in, std::string &out)
{
    out.clear();
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '+') {
            c = ' ';
        } else if (c == '%') {
            // An escape needs two more characters, at i+1 and i+2.
            if (i + 2 >= in.size())
                return false;
            const int hi = hexDigit(in[i + 1]), lo = hexDigit(in[i + 2]);
            if (hi < 0 || lo < 0)
                return false;
            // Example: "%41" gives 4·16 + 1 = 65, which is 'A'.
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // The check covers literal and decoded characters alike, so "%0A" fails. Bytes of 0x80 and
        // above are accepted.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return false;
        out += c;
    }
    return true;
}

// Central angle between two points, in radians.
double centralAngle(double lon1, double lat1, double lon2, double lat2)
{
    // The same formula as in the database search, so both searches report the same distances.
    const double rad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * rad, dLon = (lon2 - lon1) * rad;
    const double a =
        std::sin(dLat / 2) * std::sin(dLat / 2) +
        std::cos(lat1 * rad) * std::cos(lat2 * rad) * std::sin(dLon / 2) * std::sin(dLon / 2);
    return 2 * std::asin(std::min(1.0, std::sqrt(a)));
}

} // namespace

bool parseTable(const std::string &text, std::vector<Feature> &features, std::string &error)
{
    // features is filled only on success, so after any error it is empty.
    features.clear();
    std::vector<Feature> out;
    std::set<long> ids;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    const auto fail = [&](const std::string &why) {
        error = "line " + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // CRLF line endings are accepted.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines and lines starting with '#' are skipped but still counted, so error line
        // numbers match the file.
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> f = split(line, '\t');
        // The fields are kind, id, longitude, latitude and name. Since tab is the separator, a
        // name cannot contain one.
        if (f.size() != 5)
            return fail("expected 5 tab-separated fields");
        Feature feature;
        feature.kind = f[0];
        if (!isKind(feature.kind))
            return fail("unknown kind \"" + feature.kind + "\"");
        if (!parseId(f[1], feature.id))
            return fail("bad id");
        // Ids must be unique across the whole file.
        if (!ids.insert(feature.id).second)
            return fail("duplicate id " + f[1]);
        if (!parseNumber(f[2], feature.lon) || std::fabs(feature.lon) > 180)
            return fail("bad longitude");
        if (!parseNumber(f[3], feature.lat) || std::fabs(feature.lat) > 90)
            return fail("bad latitude");
        feature.name = f[4];
        if (feature.name.empty() || feature.name.size() > MAX_NAME_LENGTH)
            return fail("name empty or longer than 255 characters");
        for (const char c : feature.name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                return fail("control character in name");
        out.push_back(std::move(feature));
    }
    features = std::move(out);
    return true;
}

bool loadTable(const std::string &path, std::vector<Feature> &features, std::string &error)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        features.clear();
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    // The whole file is read into memory before parsing.
    text << file.rdbuf();
    if (!parseTable(text.str(), features, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool parseQuery(const std::string &queryString, Query &query, std::string &error)
{
    // The length is checked before any decoding happens.
    if (queryString.size() > MAX_QUERY_LENGTH) {
        error = "query string too long";
        return false;
    }
    std::string lon, lat, radius, feature, key, value;
    bool haveLon = false, haveLat = false, haveRadius = false, haveFeature = false,
         haveMIval = false;
    // Empty pairs, as from "&&" or a trailing '&', are skipped. A pair without '=' gets an empty
    // value.
    for (const std::string &pair : split(queryString, '&')) {
        if (pair.empty())
            continue;
        const std::size_t eq = pair.find('=');
        if (!decode(pair.substr(0, eq), key) ||
            !decode(eq == std::string::npos ? "" : pair.substr(eq + 1), value)) {
            error = "malformed encoding";
            return false;
        }
        // slot points to the have-flag and the string of a recognised key. Unknown keys are
        // skipped.
        std::pair<bool *, std::string *> slot{nullptr, nullptr};
        std::string mival;
        if (key == "select_lon")
            slot = {&haveLon, &lon};
        else if (key == "select_lat")
            slot = {&haveLat, &lat};
        else if (key == "radius")
            slot = {&haveRadius, &radius};
        else if (key == "feature")
            slot = {&haveFeature, &feature};
        else if (key == "MIval")
            slot = {&haveMIval, &mival};
        else
            continue;
        // A recognised key given twice is an error, even if both values are the same.
        if (*slot.first) {
            error = "repeated parameter " + key;
            return false;
        }
        *slot.first = true;
        *slot.second = value;
        // MIval is optional, but if it is present it must be gen_query.
        if (key == "MIval" && value != "gen_query") {
            error = "unknown MIval";
            return false;
        }
    }
    if (!haveLon || !haveLat || !haveRadius || !haveFeature) {
        error = "select_lon, select_lat, radius and feature are required";
        return false;
    }
    // The query is assigned only after every check has passed, so on failure it keeps its old
    // value.
    Query q;
    if (!parseNumber(lon, q.lon) || std::fabs(q.lon) > 180) {
        error = "bad select_lon";
        return false;
    }
    if (!parseNumber(lat, q.lat) || std::fabs(q.lat) > 90) {
        error = "bad select_lat";
        return false;
    }
    // !(q.radius > 0) rejects zero and negative radii.
    if (!parseNumber(radius, q.radius) || !(q.radius > 0) || q.radius > 180) {
        error = "bad radius";
        return false;
    }
    if (!isKind(feature)) {
        error = "unknown feature";
        return false;
    }
    q.feature = feature;
    query = q;
    return true;
}

// A linear scan with the same rules as FeatureDatabase::nearest: matching kind, exact angle within
// the radius, and order by angle then id. The matches point into table.
std::vector<Match> nearestFeatures(const std::vector<Feature> &table, const Query &query)
{
    std::vector<std::pair<double, Match>> found;
    const double radius = query.radius * M_PI / 180.0;
    for (const Feature &f : table) {
        if (f.kind != query.feature)
            continue;
        const double angle = centralAngle(query.lon, query.lat, f.lon, f.lat);
        if (angle > radius)
            continue;
        const int miles = static_cast<int>(std::lround(angle * EARTH_RADIUS_MILES));
        found.push_back({angle, Match{&f, miles}});
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second.feature->id < b.second.feature->id;
    });
    std::vector<Match> out;
    for (const auto &p : found)
        out.push_back(p.second);
    return out;
}

std::string answerText(const std::vector<Match> &matches)
{
    // The header line comes first, then one "- name<TAB>id<TAB>miles" line per match, all ending
    // in CRLF. With no matches only the header line is returned.
    std::string out = "FQ1\r\n";
    for (const Match &m : matches)
        out += "- " + m.feature->name + "\t" + std::to_string(m.feature->id) + "\t" +
               std::to_string(m.miles) + "\r\n";
    return out;
}

} // namespace featureservice
