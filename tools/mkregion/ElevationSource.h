// Elevation rasters read with GDAL, sampled at geographic positions: one file or several
// forming a mosaic, in any coordinate system GDAL can transform to geographic coordinates.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace region {

// A position's sample: the height, or why there is none.
struct Sample {
    enum State { Valid, NoData, Outside } state = Outside;
    double height = 0;
};

class ElevationSource {
public:
    ElevationSource();
    ~ElevationSource();
    ElevationSource(const ElevationSource &) = delete;
    ElevationSource &operator=(const ElevationSource &) = delete;

    // Opens the files (the given band of each, from 1). Returns false with error set
    // ("FILE: reason") when one cannot be read as a georeferenced raster with that band.
    bool open(const std::vector<std::string> &files, std::string &error, int band = 1);

    // Reads the cells of every file that lie within the area (degrees, east and north
    // positive; west < east) and a margin of two cells. Returns false with error set when
    // reading fails or the area would need more than maxCells cells in memory.
    bool load(double west, double south, double east, double north, std::string &error,
              double maxCells = 4.0e8);

    // The height at a position (degrees east, degrees north) from the first file that covers
    // it: a position on a cell centre takes that cell's value exactly, others the bilinear
    // interpolation of the four cells around them (cells without data left out). Outside
    // when no loaded file covers the position; NoData when no cell around it holds data.
    Sample at(double lon, double lat) const;

private:
    struct Raster;
    std::vector<std::unique_ptr<Raster>> rasters;
};

} // namespace region
