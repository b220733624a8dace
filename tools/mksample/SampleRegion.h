// A deterministic sample region: fractal terrain as elevation tiles, two texture layers and
// a map image, in the data server's layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sample {

struct Options {
    // North-west corner of the map, whole degrees (longitude positive west).
    int nwLonDegrees = 80;
    int nwLatDegrees = 45;
    // The map grid: columns and rows of tiles.
    int gridColumns = 12;
    int gridRows = 10;
    // The tiles written: a block of the grid (first column and row, extent).
    int firstColumn = 0;
    int firstRow = 0;
    int columns = 12;
    int rows = 10;
    // Elevation samples per tile side; tile texture and thumbnail sides in pixels.
    int samples = 301;
    int textureSide = 256;
    int thumbSide = 32;
    // Map pixels per grid cell.
    int cellPixels = 20;
    std::uint32_t seed = 1;
    // Where the map image goes; empty: <data root>/map.xpm.
    std::string mapPath;
};

// Tile size in arc-minutes: the tiles of generated scenes.
constexpr int tileMinutes = 15;
// Lake surfaces lie at this height (metres); everything lower is water.
constexpr float lakeLevel = 150.0f;

// Height in metres at a geographic position in arc-seconds (longitude positive west).
float heightAt(double lonSeconds, double latSeconds, std::uint32_t seed);

// RGB pixels of the two layers for a tile whose north-west corner is at the given arc-seconds:
// side x side pixels, rows north to south, columns west to east.
std::vector<unsigned char> renderSatellite(int lonSeconds, int latSeconds, int side,
                                           std::uint32_t seed);
std::vector<unsigned char> renderMap(int lonSeconds, int latSeconds, int side, std::uint32_t seed);

// The elevation samples of a tile in file order: profiles west to east, each south to north.
std::vector<std::uint16_t> tileSamples(int lonSeconds, int latSeconds, int n, std::uint32_t seed);

// Writes the region under root: DEM/15/<corner>.dem and .dwv; Textures/<MAP|SAT>/15/<corner>.ppm
// and .twv; Textures/<MAP|SAT>/15/thumbs/<corner>.ppm for the tiles and the ring around them;
// and the map image. Returns 0 on success; 1 after a message on standard error.
int writeRegion(const std::string &root, const Options &options);

// Checks the options; returns an empty string or the reason they are refused.
std::string checkOptions(const Options &options);

} // namespace sample
