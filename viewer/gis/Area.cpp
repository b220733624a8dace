// Containment tests of rectangular and circular areas.
#include "Area.h"

#include <cmath>

int RectArea::IsInside(const GeoPoint &p)
{
    return southEast.latitude <= p.latitude && p.latitude <= northWest.latitude &&
           southEast.longitude <= p.longitude && p.longitude <= northWest.longitude;
}

namespace {

// Differences and squares in double precision: 32-bit squares overflow beyond ~12 degrees.
double distance(const GeoPoint &a, const GeoPoint &b)
{
    const double dLat = double(a.latitude) - double(b.latitude);
    const double dLon = double(a.longitude) - double(b.longitude);
    return std::sqrt(dLat * dLat + dLon * dLon);
}

} // namespace

int CircleArea::IsInside(const GeoPoint &p)
{
    return distance(centre, p) <= distance(centre, rim);
}
