// Readers for the texts of the GIS tags, with every value bounded: scene files come over the net.
#pragma once

#include "viewer/gis/GeoPoint.h"

#include <cstddef>
#include <string>

namespace tagtext {

// Longest data root accepted: with a tile's name appended a URL still fits the fetcher's line.
constexpr std::size_t MAX_ROOT_LENGTH = 400;
// Longest layer key and layer description.
constexpr std::size_t MAX_KEY_LENGTH = 32;
constexpr std::size_t MAX_DESCRIPTION_LENGTH = 200;
// Longest area name kept.
constexpr std::size_t MAX_AREA_NAME_LENGTH = 200;
// Characters of a weather file name that are used.
constexpr std::size_t MAX_V5D_NAME_LENGTH = 511;
// Tile sizes in arc-minutes.
constexpr int MIN_TILE_MINUTES = 1;
constexpr int MAX_TILE_MINUTES = 600;
// Mesh quality (a simplification threshold in scene units).
constexpr double MAX_QUALITY = 10000.0;
// Scale factors: scene units per degree, and per 100 height units.
constexpr double MIN_SCALE = 1.0e-6;
constexpr double MAX_SCALE = 1.0e7;
// Origin altitude, in height units.
constexpr double MAX_ALTITUDE = 1.0e7;
// Components of a slider direction.
constexpr double MAX_DIRECTION = 1.0e6;

// A terrain tile: north-west corner, size, mesh quality and the carried integer.
struct Terrain {
    GeoPoint corner;
    int sizeMinutes = 0;
    float quality = 0.0f;
    int tileParam = 0;
};

// A texture layer: the key names its directory, the description its list entry.
struct Texture {
    std::string key;
    std::string description;
};

// Two points of an area and its name.
struct AreaText {
    GeoPoint first;
    GeoPoint second;
    std::string name;
};

// Every reader returns false, leaving its outputs untouched, when the text does not hold its
// format or a value lies outside its bounds. Numbers are read independently of the locale;
// blanks may stand before each number and at the end, and nothing else may follow.

// GIS_Root: the whole text; not empty, at most MAX_ROOT_LENGTH bytes, no control characters.
bool readRoot(const char *text, std::string &root);
// GIS_Origin: "d:m:s,d:m:s altitude"; the altitude is truncated toward zero.
bool readOrigin(const char *text, GeoPoint &origin);
// GIS_Bounds: "d:m:s,d:m:s d:m:s,d:m:s": north-west then south-east corner.
bool readBounds(const char *text, GeoPoint &northWest, GeoPoint &southEast);
// GIS_Scale: "sx sy sz", each within [MIN_SCALE, MAX_SCALE].
bool readScale(const char *text, double &sx, double &sy, double &sz);
// GIS_Terrain: "d:m:s,d:m:s size quality param".
bool readTerrain(const char *text, Terrain &terrain);
// GIS_Texture: "key,description", split at the first comma; a text without a comma is a key
// that describes itself. Keys are 1 to MAX_KEY_LENGTH letters, digits, '_', '-' or '.' (not
// "." or ".."), since they become a directory of the data root; longer descriptions are cut.
bool readTexture(const char *text, Texture &texture);
// GIS_RectArea, GIS_CircleArea: "d:m:s,d:m:s d:m:s,d:m:s [name]"; the name is the rest of the
// text without surrounding blanks, cut to MAX_AREA_NAME_LENGTH bytes, possibly empty.
bool readArea(const char *text, AreaText &area);
// The Info child of GIS_Object: "d:m:s,d:m:s".
bool readPosition(const char *text, GeoPoint &position);
// The Info child of GIS_Slider: "x y z" (the zero vector is read; the caller refuses it).
bool readDirection(const char *text, float direction[3]);
// GIS_V5DFile: the first MAX_V5D_NAME_LENGTH bytes of the text; false when it is empty.
bool readV5DFile(const char *text, std::string &path);

} // namespace tagtext
