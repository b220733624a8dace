// Readers for the texts of the GIS tags.
#include "viewer/gis/TagText.h"

#include "viewer/gis/Blank.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tagtext {

namespace {

// Each degrees, minutes or seconds component, and whole coordinates in arc-seconds (beyond
// ±180° / ±90° with slack for the components' own ranges, a text is no position).
constexpr long MAX_COMPONENT = 1000000L;
// 648000 arc-seconds are 180°, so the limits allow 360° of longitude and 180° of latitude in
// either direction.
constexpr long MAX_LONGITUDE = 648000L * 2;
constexpr long MAX_LATITUDE = 324000L * 2;
// Any other integer of a tag.
constexpr long MAX_INTEGER = 1000000000L;

using textchars::isBlank;

// Reads a tag text from left to right, the way sscanf reads its formats, without the locale.
class Scanner {
public:
    // end is fixed at construction, so text must stay unchanged and NUL-terminated while the
    // scanner reads it.
    explicit Scanner(const char *text) : p(text), end(text + std::strlen(text)) {}

    // Skips blanks; true when there was at least one.
    bool blanks()
    {
        const char *start = p;
        while (p < end && isBlank(*p))
            ++p;
        return p != start;
    }

    bool literal(char c)
    {
        if (p < end && *p == c) {
            ++p;
            return true;
        }
        return false;
    }

    bool integer(long &value, long limit = MAX_INTEGER)
    {
        blanks();
        const char *s = p;
        // from_chars takes no '+', so a single one is stepped over. A "+-" is left in place and
        // fails.
        if (s + 1 < end && *s == '+' && s[1] != '-')
            ++s;
        long v = 0;
        const auto r = std::from_chars(s, end, v);
        // On failure only the leading blanks have been consumed; p moves past the number only on
        // success.
        if (r.ec != std::errc() || v < -limit || v > limit)
            return false;
        p = r.ptr;
        value = v;
        return true;
    }

    bool number(double &value, double limit)
    {
        blanks();
        const char *s = p;
        if (s + 1 < end && *s == '+' && s[1] != '-')
            ++s;
        // "inf", "nan" and hexadecimal forms are no numbers of a scene file.
        if (s >= end || !(std::isdigit(static_cast<unsigned char>(*s)) || *s == '.' ||
                          (*s == '-' && s + 1 < end)))
            return false;
        double v = 0;
        const auto r = std::from_chars(s, end, v, std::chars_format::general);
        if (r.ec != std::errc() || !std::isfinite(v) || std::fabs(v) > limit)
            return false;
        p = r.ptr;
        value = v;
        return true;
    }

    // "d:m:s" into arc-seconds.
    bool coordinate(long &seconds)
    {
        long d, m, s;
        if (!integer(d, MAX_COMPONENT) || !literal(':') || !integer(m, MAX_COMPONENT) ||
            !literal(':') || !integer(s, MAX_COMPONENT))
            return false;
        // Each component keeps its own sign: 71:10:0 gives 256200, and -70:30:0 gives -252000 +
        // 1800 = -250200.
        seconds = d * 3600 + m * 60 + s;
        return true;
    }

    // "d:m:s,d:m:s": longitude, then latitude.
    bool point(GeoPoint &out)
    {
        long lon, lat;
        if (!coordinate(lon))
            return false;
        // Blanks are allowed before the comma. After it, integer() skips blanks itself, while each
        // ':' must follow a number directly.
        blanks();
        if (!literal(',') || !coordinate(lat))
            return false;
        // The range is checked on the whole arc-second value, not on each component.
        if (lon < -MAX_LONGITUDE || lon > MAX_LONGITUDE || lat < -MAX_LATITUDE ||
            lat > MAX_LATITUDE)
            return false;
        out = GeoPoint(static_cast<std::int32_t>(lon), static_cast<std::int32_t>(lat), 0);
        return true;
    }

    // Nothing but blanks is left.
    bool finished()
    {
        blanks();
        return p == end;
    }

    const char *rest() const { return p; }

private:
    const char *p;
    const char *end;
};

bool isKeyChar(char c)
{
    // Only ASCII letters and digits, '_', '-' and '.' are allowed: no blank, comma or slash.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

bool hasControlChar(const std::string &s)
{
    // Bytes of 0x80 and above pass, so UTF-8 text is kept.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string cut(const std::string &s, std::size_t n)
{
    if (s.size() <= n)
        return s;
    std::size_t len = n;
    // For n = 4 and "abcé" (bytes a b c C3 A9), s[4] is a continuation byte, so len falls to 3 and
    // "abc" is kept.
    while (len > 0 && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80)
        --len;
    return s.substr(0, len);
}

std::string trimmed(const char *text)
{
    const char *b = text;
    while (*b != '\0' && isBlank(*b))
        ++b;
    const char *e = b + std::strlen(b);
    while (e > b && isBlank(e[-1]))
        --e;
    return std::string(b, e);
}

} // namespace

bool readRoot(const char *text, std::string &root)
{
    if (text == nullptr)
        return false;
    const std::string s = text;
    // A line break in a root would end the request line of every fetch made from it.
    if (s.empty() || s.size() > MAX_ROOT_LENGTH || hasControlChar(s))
        return false;
    root = s;
    return true;
}

bool readOrigin(const char *text, GeoPoint &origin)
{
    if (text == nullptr)
        return false;
    Scanner in(text);
    GeoPoint p;
    double altitude = 0;
    // At least one blank must separate the point from the altitude.
    if (!in.point(p) || !in.blanks() || !in.number(altitude, MAX_ALTITUDE) || !in.finished())
        return false;
    // The cast truncates toward zero: 123.9 becomes 123 and -5.5 becomes -5.
    p.altitude = static_cast<std::int32_t>(altitude);
    origin = p;
    return true;
}

bool readBounds(const char *text, GeoPoint &northWest, GeoPoint &southEast)
{
    if (text == nullptr)
        return false;
    Scanner in(text);
    GeoPoint nw, se;
    // The corners' order is not checked here; boundsTagCB rejects crossed ones.
    if (!in.point(nw) || !in.blanks() || !in.point(se) || !in.finished())
        return false;
    northWest = nw;
    southEast = se;
    return true;
}

bool readScale(const char *text, double &sx, double &sy, double &sz)
{
    if (text == nullptr)
        return false;
    Scanner in(text);
    double v[3];
    for (int i = 0; i < 3; ++i) {
        // The first number may follow leading blanks. Each later one needs at least one blank
        // before it, and every value must lie between MIN_SCALE and MAX_SCALE.
        if ((i > 0 && !in.blanks()) || !in.number(v[i], MAX_SCALE) || v[i] < MIN_SCALE)
            return false;
    }
    if (!in.finished())
        return false;
    sx = v[0];
    sy = v[1];
    sz = v[2];
    return true;
}

bool readTerrain(const char *text, Terrain &terrain)
{
    if (text == nullptr)
        return false;
    Scanner in(text);
    Terrain t;
    long size = 0, param = 0;
    double quality = 0;
    // For "71:0:0,42:30:0 15 0.800000 512" the corner is 255600, 153000 arc-seconds, the size is
    // 15, the quality 0.8 and the parameter 512.
    if (!in.point(t.corner) || !in.blanks() || !in.integer(size) || !in.blanks() ||
        !in.number(quality, MAX_QUALITY) || !in.blanks() || !in.integer(param) || !in.finished())
        return false;
    // The size has passed integer()'s general limit and must now also lie within the tile limits;
    // a negative quality is refused.
    if (size < MIN_TILE_MINUTES || size > MAX_TILE_MINUTES || quality < 0)
        return false;
    t.sizeMinutes = static_cast<int>(size);
    t.quality = static_cast<float>(quality);
    // integer() bounds param by ±1000000000, which fits a 32-bit int.
    t.tileParam = static_cast<int>(param);
    terrain = t;
    return true;
}

bool readTexture(const char *text, Texture &texture)
{
    if (text == nullptr)
        return false;
    const char *comma = std::strchr(text, ',');
    // The text is split at the first comma only. "MAP,Map (scale 1:250 000)" gives key "MAP" and
    // description "Map (scale 1:250 000)"; with no comma the key is its own description.
    const std::string key = comma != nullptr ? std::string(text, comma) : std::string(text);
    std::string description = comma != nullptr ? std::string(comma + 1) : key;
    if (key.empty() || key.size() > MAX_KEY_LENGTH || key == "." || key == "..")
        return false;
    for (char c : key)
        if (!isKeyChar(c))
            return false;
    // The description is cut at a UTF-8 boundary, and then its control bytes become blanks instead
    // of refusing the tag, unlike the key.
    description = cut(description, MAX_DESCRIPTION_LENGTH);
    for (char &c : description)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    texture.key = key;
    texture.description = description;
    return true;
}

bool readArea(const char *text, AreaText &area)
{
    if (text == nullptr)
        return false;
    Scanner in(text);
    AreaText a;
    if (!in.point(a.first) || !in.blanks() || !in.point(a.second))
        return false;
    const char *rest = in.rest();
    // The name is separated from the points by blanks.
    if (*rest != '\0' && !isBlank(*rest))
        return false;
    // Blanks at both ends of the name are dropped before it is cut.
    a.name = cut(trimmed(rest), MAX_AREA_NAME_LENGTH);
    area = a;
    return true;
}

bool readPosition(const char *text, GeoPoint &position)
{
    if (text == nullptr)
        return false;
    Scanner in(text);
    GeoPoint p;
    // Only one point, optionally surrounded by blanks, is accepted, and nothing else.
    if (!in.point(p) || !in.finished())
        return false;
    position = p;
    return true;
}

bool readDirection(const char *text, float direction[3])
{
    if (text == nullptr)
        return false;
    Scanner in(text);
    double v[3];
    for (int i = 0; i < 3; ++i)
        if ((i > 0 && !in.blanks()) || !in.number(v[i], MAX_DIRECTION))
            return false;
    if (!in.finished())
        return false;
    for (int i = 0; i < 3; ++i)
        direction[i] = static_cast<float>(v[i]);
    return true;
}

bool readV5DFile(const char *text, std::string &path)
{
    if (text == nullptr || *text == '\0')
        return false;
    // The path is not trimmed; a longer text is cut to its first MAX_V5D_NAME_LENGTH bytes.
    path.assign(text, strnlen(text, MAX_V5D_NAME_LENGTH));
    return true;
}

} // namespace tagtext
