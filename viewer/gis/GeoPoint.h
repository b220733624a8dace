// A geographic point in whole arc-seconds (longitude positive west), its text forms and the
// mapping between geographic positions and scene coordinates.
#pragma once

#include <cstdint>
#include <string>

class GeoPoint {
public:
    GeoPoint() = default;
    GeoPoint(std::int32_t lon, std::int32_t lat, std::int32_t alt = 0)
        : longitude(lon), latitude(lat), altitude(alt)
    {
    }

    // "d:m:s,d:m:s" (longitude, then latitude); each component carries the coordinate's sign.
    std::string toString() const;
    operator std::string() const { return toString(); }
    // As toString(), followed by a space and the altitude.
    std::string fullString() const;
    // "d:m:s W,d:m:s N": W when the longitude's degrees are above 0, else E; N likewise, else S.
    std::string longString() const;
    // The reporting hook of a point: writes nothing.
    void dump() const {}

    bool operator==(const GeoPoint &o) const
    {
        return longitude == o.longitude && latitude == o.latitude && altitude == o.altitude;
    }
    bool operator!=(const GeoPoint &o) const { return !(*this == o); }

    std::int32_t longitude = 0; // arc-seconds, positive west
    std::int32_t latitude = 0;  // arc-seconds, positive north
    std::int32_t altitude = 0;  // 100 units map to sz scene units
};

// Reads "d:m:s,d:m:s" (the form toString() writes) into arc-seconds, as the GIS tags' texts are
// read (tagtext::readPosition), keeping the altitude. Returns false, leaving point untouched,
// when the text is not exactly such a point (blanks around it allowed).
bool parseGeoPoint(const char *text, GeoPoint &point);

// Places geographic points relative to a scene origin with scales sx, sy (scene units per degree
// of longitude and latitude) and sz (scene units per 100 altitude units). x grows eastward,
// y upward, z southward.
struct SceneMapping {
    GeoPoint origin;
    float sx = 1.0f;
    float sy = 1.0f;
    float sz = 1.0f;

    float sceneX(const GeoPoint &p) const;
    float sceneZ(const GeoPoint &p) const;
    // Height at which tiles and objects are placed: (O.altitude + P.altitude) / 100 × sz.
    float sceneY(const GeoPoint &p) const;
    // The horizontal scene position back to arc-seconds (rounded to the nearest second);
    // the altitude is O.altitude + rint(y × 100 / sz).
    GeoPoint toGeo(float x, float y, float z) const;
};

// Signed distance of the near sample from the line through the end samples of a height
// profile: (−c − a·b) / √(b² + c²), in single precision.
float crossProductOf1dx(float a, float b, float c);
