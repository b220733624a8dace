// A served region from real data: elevation tiles, texture layers with thumbnails, the control
// centre's map and its settings, optionally a scene file and a feature database, written into
// a temporary folder and moved into place at the end.
#pragma once

#include <string>
#include <vector>

namespace region {

struct Options {
    std::vector<std::string> dem;      // elevation rasters (a mosaic when several)
    std::vector<std::string> vectors;  // map vectors
    std::vector<std::string> features; // point features for the feature database
    std::string imagery;               // a georeferenced image: the SAT layer
    std::string sceneURL;              // non-empty: write region.iv with this data root
    // North-west corner in arc-seconds, longitude positive west (the system's convention).
    long nwLonSeconds = 0;
    long nwLatSeconds = 0;
    int columns = 0;
    int rows = 0;
    int tileMinutes = 15;
    int samples = 301;
    int textureSide = 256;
    int thumbSide = 32;
    int cellPixels = 20;
    // Posts that no source covers become no-data (filled) with a warning instead of refusing.
    bool fillUncovered = false;
    bool quiet = false;
};

// Checks the options; returns an empty string or the reason they are refused.
std::string checkOptions(const Options &options);

// What the elevation step found, for the report and the tests.
struct ElevationReport {
    long posts = 0;
    long noDataFilled = 0;
    long uncovered = 0;
    long clampedBelow = 0;
    long clampedAbove = 0;
    // Seconds spent: sampling the elevation (posts and no-data fill), writing the elevation
    // tiles, rendering and writing each layer (MAP, SAT, RELIEF) of the tiles.
    double samplingSeconds = 0;
    double elevationTileSeconds = 0;
    double layerSeconds[3] = {0, 0, 0};
};

// Writes the region under root. Returns 0 on success; 1 after a message on standard error,
// leaving root as it was.
int writeRegion(const std::string &root, const Options &options, ElevationReport *report = nullptr);

// The layer folders written under Textures/, in the order the scene file lists them.
extern const char *const LAYER_KEYS[3];

} // namespace region
