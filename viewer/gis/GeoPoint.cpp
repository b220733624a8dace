// Text forms of geographic points and the scene mapping.
#include "GeoPoint.h"

#include "viewer/gis/TagText.h"

#include <cmath>
#include <cstdio>

namespace {

struct Dms {
    int degrees, minutes, seconds;
};

// Integer division truncates toward zero, so every non-zero component of a negative value
// is negative and the text reads back exactly.
Dms split(std::int32_t v)
{
    return {v / 3600, (v % 3600) / 60, v % 60};
}

} // namespace

std::string GeoPoint::toString() const
{
    const Dms lo = split(longitude), la = split(latitude);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d:%d:%d%c%d:%d:%d", lo.degrees, lo.minutes, lo.seconds, ',',
                  la.degrees, la.minutes, la.seconds);
    return buf;
}

std::string GeoPoint::fullString() const
{
    const Dms lo = split(longitude), la = split(latitude);
    char buf[112];
    std::snprintf(buf, sizeof buf, "%d:%d:%d%c%d:%d:%d %d", lo.degrees, lo.minutes, lo.seconds, ',',
                  la.degrees, la.minutes, la.seconds, altitude);
    return buf;
}

std::string GeoPoint::longString() const
{
    const Dms lo = split(longitude), la = split(latitude);
    char buf[112];
    std::snprintf(buf, sizeof buf, "%d:%d:%d %c%c%d:%d:%d %c", lo.degrees, lo.minutes, lo.seconds,
                  lo.degrees > 0 ? 'W' : 'E', ',', la.degrees, la.minutes, la.seconds,
                  la.degrees > 0 ? 'N' : 'S');
    return buf;
}

bool parseGeoPoint(const char *text, GeoPoint &point)
{
    // The one reader of the notation, the one the scene's tags are read with.
    GeoPoint read;
    if (!tagtext::readPosition(text, read))
        return false;
    point.longitude = read.longitude;
    point.latitude = read.latitude;
    return true;
}

float SceneMapping::sceneX(const GeoPoint &p) const
{
    return static_cast<float>((double(origin.longitude) - p.longitude) / 3600.0 * sx);
}

float SceneMapping::sceneZ(const GeoPoint &p) const
{
    return static_cast<float>((double(origin.latitude) - p.latitude) / 3600.0 * sy);
}

float SceneMapping::sceneY(const GeoPoint &p) const
{
    return static_cast<float>((double(origin.altitude) + p.altitude) / 100.0 * sz);
}

namespace {

// rint(v × unit / scale) as a whole number of units; a zero scale or a non-finite or
// out-of-range result gives 0 rather than undefined behaviour.
std::int32_t scaledUnits(float v, double unit, float scale)
{
    if (scale == 0.0f)
        return 0;
    const double r = std::rint(double(v) * unit / scale);
    if (!std::isfinite(r) || r < -2147483647.0 || r > 2147483647.0)
        return 0;
    return static_cast<std::int32_t>(r);
}

} // namespace

GeoPoint SceneMapping::toGeo(float x, float y, float z) const
{
    GeoPoint p;
    p.longitude = origin.longitude - scaledUnits(x, 3600.0, sx);
    p.latitude = origin.latitude - scaledUnits(z, 3600.0, sy);
    p.altitude = origin.altitude + scaledUnits(y, 100.0, sz);
    return p;
}

float crossProductOf1dx(float a, float b, float c)
{
    return (-c - a * b) / std::sqrt(b * b + c * c);
}
