// Query URLs, answer parsing and result lines of the feature query of a picked point.
#include "viewer/FeatureQuery.h"

#include "viewer/gis/Blank.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// A feature index is a position in this array.
const char *const feature_name[6] = {"airport",  "hospital", "lake",
                                     "military", "reserve",  "school"};

namespace featurequery {

namespace {

// "%f" without the locale: six decimals and a point.
std::string fixed6(double v)
{
    char buf[64];
    // The conversion ignores the locale, and the string ends at the position that to_chars
    // returns, since it writes no NUL.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, r.ptr);
}

// Whitespace as sscanf's "%ld\t%d" skips it.
const char *skipSpace(const char *p)
{
    while (textchars::isBlank(*p))
        ++p;
    return p;
}

// One "%ld\t%d" after a record's tab; false when either number is missing or out of range.
bool readNumbers(const char *p, long &number, int &distance)
{
    // errno is cleared before each strtol, so an ERANGE comes only from that call. Any blank may
    // separate the two numbers, not only a tab.
    char *end = nullptr;
    errno = 0;
    number = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE)
        return false;
    p = skipSpace(end);
    errno = 0;
    const long d = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || d < INT32_MIN || d > INT32_MAX)
        return false;
    distance = static_cast<int>(d);
    return true;
}

// Truncates toward zero, so callers round first. Any value above 2147483647 in magnitude is
// refused.
bool toInt32(double v, std::int64_t &out)
{
    if (!std::isfinite(v) || std::fabs(v) > 2147483647.0)
        return false;
    out = static_cast<std::int64_t>(v);
    return true;
}

} // namespace

const char *baseURL()
{
    const char *env = std::getenv("GIS_DB_DBURL");
    // An empty variable falls back to DEFAULT_DB_URL just as an unset one does.
    return env != nullptr && *env != '\0' ? env : DEFAULT_DB_URL;
}

int buildQueryURL(char *buf, std::size_t size, const char *base, const GeoPoint &point, int feature)
{
    // With size 0 nothing is written, not even the NUL.
    if (size == 0)
        return 1;
    // From here on, every failure leaves buf as an empty string.
    buf[0] = '\0';
    if (feature < 0 || feature >= FEATURE_COUNT || base == nullptr)
        return 1;
    // West longitudes (positive here) go out negative, east ones positive: negating the value
    // instead of writing a minus sign before it keeps east points valid.
    const double lon = -(point.longitude / 3600.0);
    // Example: latitude 171000 arc-seconds gives 47.500000, and longitude 29520 (west) is sent as
    // -8.200000.
    const double lat = point.latitude / 3600.0;
    const std::string url = std::string(base) + "&select_lon=" + fixed6(lon) +
                            "&select_lat=" + fixed6(lat) + "&radius=" + fixed6(DBRADIUS) +
                            "&feature=" + feature_name[feature];
    // The NUL needs room too, so the URL must be at most size − 1 characters.
    if (url.size() >= size)
        return 1;
    std::memcpy(buf, url.c_str(), url.size() + 1);
    return 0;
}

int findTheNearest(const char *body, int length, char *name)
{
    if (body == nullptr || length <= 0)
        return -1;
    // A NUL-terminated copy; a NUL inside the body ends the text.
    const std::string copy(body, static_cast<std::size_t>(length));
    const char *text = copy.c_str();
    const char *const end = text + std::strlen(text);
    if (end - text < 5)
        return -1;
    // Moves are clamped so that p never passes the terminating NUL, even on a truncated record.
    const auto advance = [end](const char *p, int n) { return p + std::min<long>(n, end - p); };

    // 9999 is the sentinel for no match, so a distance of 9999 or more is never chosen.
    int best = 9999;
    const char *p = text + 5;
    // Runs only while a CR remains after p, so a last record without a CR is not read.
    while (std::strchr(p, '\r') != nullptr) {
        // Skips the two leading characters of the record. Example: after the lead-in, "XXLake
        // A\t12\t3\r\n" gives the name "Lake A" and distance 3.
        p = advance(p, 2);
        const char *tab = std::strchr(p, '\t');
        if (tab == nullptr)
            break;
        long number = 0;
        int distance = 0;
        // The comparison is strict, so among equal distances the first record keeps its name.
        if (readNumbers(tab + 1, number, distance) && distance >= 0 && distance < best) {
            best = distance;
            // The name is cut to FEATURE_NAME_MAX − 1 bytes, leaving room for the NUL.
            const std::size_t n = std::min(static_cast<std::size_t>(tab - p), FEATURE_NAME_MAX - 1);
            std::memcpy(name, p, n);
            name[n] = '\0';
        }
        const char *cr = std::strchr(tab, '\r');
        if (cr == nullptr)
            break;
        // The next record starts two characters after the CR, which skips the LF.
        p = advance(cr, 2);
    }
    return best == 9999 ? -1 : best;
}

std::string answerLine(int feature, int distance, const char *name)
{
    // A feature index out of range is shown as "?".
    const char *kind = feature >= 0 && feature < FEATURE_COUNT ? feature_name[feature] : "?";
    if (distance < 0)
        return std::string("No features of type ") + kind + " around\n";
    std::string away;
    if (distance == 0)
        away = "just there";
    else if (distance == 1)
        away = "1 mile away";
    else
        away = std::to_string(distance) + " miles away";
    return std::string("Nearest ") + kind + ": " + name + ", " + away + "\n";
}

bool sceneToGeo(double x, double y, double z, const GeoPoint &origin, double lonScale,
                double latScale, double heightScale, GeoPoint &point)
{
    std::int64_t dLon, dLat, h;
    // Each offset is checked to fit 32 bits first, so the 64-bit sums below cannot overflow.
    // Example: x = 0.5 with lonScale 0.05 gives 36000 arc-seconds west of the origin.
    if (!toInt32(std::nearbyint(x * 3600.0 / lonScale), dLon) ||
        !toInt32(std::nearbyint(z * 3600.0 / latScale), dLat) ||
        !toInt32(std::nearbyint(y * 100.0 / heightScale), h))
        return false;
    const std::int64_t lon = origin.longitude - dLon, lat = origin.latitude - dLat,
                       alt = h + origin.altitude;
    // Each result is checked again, because a sum of two 32-bit values can exceed 32 bits.
    for (const std::int64_t v : {lon, lat, alt})
        if (v < INT32_MIN || v > INT32_MAX)
            return false;
    point = GeoPoint(static_cast<std::int32_t>(lon), static_cast<std::int32_t>(lat),
                     static_cast<std::int32_t>(alt));
    return true;
}

} // namespace featurequery
