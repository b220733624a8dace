// mkregion: turns real elevation, imagery, map vectors and features into a region in the data
// server's layout.
#include "tools/mkregion/RegionWriter.h"

#include "appinfo/ProgramInfo.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const appinfo::Program program = {
    "mkregion",
    "mkregion --dem FILE[,FILE...] --nw LON,LAT --tiles COLS,ROWS [--tile-minutes 15]\n"
    "                [--samples 301] [--imagery FILE] [--vectors FILE[,FILE...]]\n"
    "                [--features FILE[,FILE...]] [--scene URL] [--fill-uncovered] [-q]\n"
    "                DATAROOT\n",
    "Writes a region for the data server from real data: elevation tiles (DEM/<minutes>/, .dem\n"
    "and .dwv), the texture layers MAP (map from vector data), SAT (imagery, or shaded relief)\n"
    "and RELIEF (shaded relief with hypsometric tint) with thumbnails, the control centre's map\n"
    "(map.xpm) and its settings (region.env, also printed).\n",
    "  --dem FILE[,FILE...]     elevation rasters GDAL reads (GeoTIFF, SRTM .hgt, netCDF, ...);\n"
    "                           several form a mosaic, the first covering a place wins\n"
    "  --nw LON,LAT             north-west corner in decimal degrees, east and north positive,\n"
    "                           on whole arc-minutes (whole degrees for the control centre)\n"
    "  --tiles COLS,ROWS        the region's size in tiles\n"
    "  --tile-minutes N         tile side in arc-minutes (default 15)\n"
    "  --samples N              elevation posts per tile side (default 301)\n"
    "  --imagery FILE           a georeferenced image: the SAT layer\n"
    "  --vectors FILE[,FILE...] coastlines, lakes, rivers, borders: any vector data OGR reads,\n"
    "                           or GMT's binned GSHHG files\n"
    "  --features FILE[,FILE...] point features for DATAROOT/features.db (see mkfeatures)\n"
    "  --scene URL              also write DATAROOT/region.iv, the region's scene with URL as\n"
    "                           its data root\n"
    "  --fill-uncovered         fill posts the elevation data does not cover as no-data (with\n"
    "                           a warning) instead of refusing\n"
    "  --texture N              texture side in pixels (default 256)\n"
    "  --thumb N                thumbnail side in pixels (default 32)\n"
    "  --cell N                 map pixels per tile (default 20)\n"
    "  -q                       no progress bars or summary\n",
    "",
    "  0    the region was written\n"
    "  1    the data or the output failed (DATAROOT left as it was)\n"
    "  2    a wrong command line\n",
};

// The whole text must parse as a finite number. std::from_chars rejects empty text, leading blanks
// and a leading '+', and ignores the locale; "inf" and "nan" parse but fail the isfinite test.
bool number(const std::string &text, double &out)
{
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end && std::isfinite(out);
}

// An empty string, trailing text or a value outside int's range gives false. Negative values pass
// here and are left to checkOptions.
bool integer(const std::string &text, int &out)
{
    const char *end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, out);
    return r.ec == std::errc() && r.ptr == end;
}

// Splits text on commas and skips empty items. For example, "a,,b," yields a and b.
std::vector<std::string> list(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        const std::string item =
            text.substr(start, comma == std::string::npos ? comma : comma - start);
        if (!item.empty())
            out.push_back(item);
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

// The usage first, as every program gives it, then what was wrong with the command line.
int usage(const char *why)
{
    // The usage is printed first, and its status is the exit status whether or not a reason
    // follows.
    const int status = appinfo::usageError(program);
    if (why)
        std::fprintf(stderr, "mkregion: %s\n", why);
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    region::Options o;
    std::string root;
    bool haveNw = false, haveTiles = false;
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-q") {
            o.quiet = true;
            continue;
        }
        if (arg == "--fill-uncovered") {
            o.fillUncovered = true;
            continue;
        }
        // Every other argument that starts with '-' and is longer than one character takes the
        // next argument as its value. Because this happens before the name is checked, an unknown
        // option given last is reported as needing a value.
        if (arg.size() > 1 && arg[0] == '-') {
            if (i + 1 >= argc)
                return usage((arg + " needs a value").c_str());
            const std::string value = argv[++i];
            bool ok = true;
            if (arg == "--dem") {
                // When an option is given twice, the later value replaces the earlier one.
                o.dem = list(value);
            } else if (arg == "--nw") {
                const auto v = list(value);
                double lon = 0, lat = 0;
                ok = v.size() == 2 && number(v[0], lon) && number(v[1], lat) &&
                     std::fabs(lon) <= 180 && std::fabs(lat) <= 90;
                if (ok) {
                    // The longitude is negated to positive west, and both coordinates must be
                    // whole minutes to within 1e-6. For example, --nw -122.5,47.25 gives 7350 and
                    // 2835 minutes, so the corner is stored as 441000 and 170100 seconds.
                    const double lonMinutes = -lon * 60, latMinutes = lat * 60;
                    if (std::fabs(lonMinutes - std::round(lonMinutes)) > 1e-6 ||
                        std::fabs(latMinutes - std::round(latMinutes)) > 1e-6)
                        return usage("the corner must lie on whole arc-minutes");
                    o.nwLonSeconds = std::lround(lonMinutes) * 60;
                    o.nwLatSeconds = std::lround(latMinutes) * 60;
                    haveNw = true;
                }
            } else if (arg == "--tiles") {
                const auto v = list(value);
                // The parsed values are written into the options directly. Any failure ends the
                // program through usage, so a partly set pair is never used.
                ok = v.size() == 2 && integer(v[0], o.columns) && integer(v[1], o.rows);
                haveTiles = ok;
            } else if (arg == "--tile-minutes") {
                ok = integer(value, o.tileMinutes);
            } else if (arg == "--samples") {
                ok = integer(value, o.samples);
            } else if (arg == "--texture") {
                ok = integer(value, o.textureSide);
            } else if (arg == "--thumb") {
                ok = integer(value, o.thumbSide);
            } else if (arg == "--cell") {
                ok = integer(value, o.cellPixels);
            } else if (arg == "--imagery") {
                o.imagery = value;
            } else if (arg == "--vectors") {
                o.vectors = list(value);
            } else if (arg == "--features") {
                o.features = list(value);
            } else if (arg == "--scene") {
                o.sceneURL = value;
            } else {
                return usage(("unknown option " + arg).c_str());
            }
            if (!ok)
                return usage(("bad value for " + arg).c_str());
            continue;
        }
        // Any argument that is not an option is DATAROOT, and only one is allowed.
        if (!root.empty())
            return usage("one DATAROOT only");
        root = arg;
    }
    // Only the presence of these values is checked here. Their ranges and the remaining options
    // are left to checkOptions.
    if (root.empty() || o.dem.empty() || !haveNw || !haveTiles)
        return usage("--dem, --nw, --tiles and DATAROOT are required");
    const std::string problem = region::checkOptions(o);
    if (!problem.empty())
        return usage(problem.c_str());
    // No report is requested. The result of writeRegion (0, or 1 after its own message) becomes
    // the exit status.
    return region::writeRegion(root, o);
}
