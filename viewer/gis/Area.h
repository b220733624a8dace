// Named geographic areas marked in a scene, which answer whether a picked point lies inside.
#pragma once

#include "GeoPoint.h"

#include <string>

class Area {
public:
    explicit Area(const std::string &areaName) : name(areaName) {}
    virtual ~Area() = default;
    // Non-zero when p lies inside.
    virtual int IsInside(const GeoPoint &p) = 0;
    // The reporting hook of an area: writes nothing.
    virtual void dump() {}

    std::string name;
};

class RectArea : public Area {
public:
    // northWest has the largest longitude and latitude (longitudes grow westward).
    RectArea(const std::string &areaName, const GeoPoint &nw, const GeoPoint &se)
        : Area(areaName), northWest(nw), southEast(se)
    {
    }
    // Inclusive bounds in arc-seconds.
    int IsInside(const GeoPoint &p) override;

    GeoPoint northWest;
    GeoPoint southEast;
};

class CircleArea : public Area {
public:
    CircleArea(const std::string &areaName, const GeoPoint &centrePoint, const GeoPoint &rimPoint)
        : Area(areaName), centre(centrePoint), rim(rimPoint)
    {
    }
    // Distance in arc-seconds (longitude and latitude weighted equally) not above the radius.
    int IsInside(const GeoPoint &p) override;

    GeoPoint centre;
    GeoPoint rim;
};
