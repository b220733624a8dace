// Map vectors for the map layer: coastlines, lake shores, rivers and borders, read with OGR from
// any vector format it knows, or from GMT's binned GSHHG files (netCDF) as Debian ships them.
#pragma once

#include <string>
#include <vector>

namespace region {

enum class VectorKind { Coast, Lake, River, Border };

struct Polyline {
    VectorKind kind = VectorKind::Coast;
    // Points in degrees, east and north positive; longitudes turned by whole turns to lie
    // near the area asked for.
    std::vector<double> lon, lat;
    // Rings of a polygon carry the polygon's number (>= 0), so that they can be filled
    // together; -1 for lines and for outlines that are not filled.
    long polygon = -1;
};

// Reads the vectors of the files that fall within the area (degrees; west < east). The kind
// of an OGR layer follows its name ("lake" or "water": lake; "river": river; "border",
// "boundar" or "admin": border; anything else: coast); lake polygons are filled. GSHHG files
// name their kind (binned_river_*, binned_border_*, binned_GSHHS_* with shore levels: 1 coast,
// 2 and 4 lakes, 3 islands in lakes). Returns false with error set ("FILE: reason").
bool readVectors(const std::vector<std::string> &files, double west, double south, double east,
                 double north, std::vector<Polyline> &out, std::string &error);

} // namespace region
