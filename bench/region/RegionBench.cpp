// region_bench: mkregion's tiles per second for the elevation and each texture layer, against
// gdalwarp producing the same elevation grid (bilinear, same posts) in the same run.
//
//   region_bench [COLS [ROWS]]     a COLS x ROWS region of 15-minute tiles (default 4 x 4) of
//                                  301 posts, from a 3-arc-second GeoTIFF made here
#include "tools/mkregion/RegionWriter.h"

#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A 3-arc-second raster (SRTM's spacing) over the region and a margin, of smooth hills.
bool makeSource(const std::string &path, double west, double north, int cols, int rows)
{
    // Three arc seconds in degrees. A 15-minute tile spans 900 arc seconds, which is 300 cells and
    // so 301 posts per side.
    const double cell = 3.0 / 3600.0;
    // The cells' centres are the region's posts; a margin of 8 cells all round.
    const int w = cols * 300 + 1 + 16, h = rows * 300 + 1 + 16;
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    GDALDataset *ds = driver ? driver->Create(path.c_str(), w, h, 1, GDT_Int16, nullptr) : nullptr;
    if (!ds)
        return false;
    // The origin is the corner of cell 0, placed 8.5 cells west and north, so cell 8's centre
    // lands on (west, north): -8.5 + 8 + 0.5 = 0. Rows run south, hence the negative step.
    double geo[6] = {west - 8.5 * cell, cell, 0, north + 8.5 * cell, 0, -cell};
    ds->SetGeoTransform(geo);
    OGRSpatialReference srs;
    srs.importFromEPSG(4326);
    ds->SetSpatialRef(&srs);
    std::vector<short> row(static_cast<std::size_t>(w));
    bool ok = true;
    for (int y = 0; y < h && ok; ++y) {
        // Heights stay within 800 plus or minus 750, i.e. 50 to 1550 m, well inside the Int16
        // range.
        for (int x = 0; x < w; ++x)
            row[static_cast<std::size_t>(x)] =
                static_cast<short>(800 + 600 * std::sin(x * 0.011) * std::cos(y * 0.007) +
                                   150 * std::sin(x * 0.05 + y * 0.03));
        // Writes one row per call; the loop stops at the first failed write, and ok reports it.
        ok = ds->GetRasterBand(1)->RasterIO(GF_Write, 0, y, w, 1, row.data(), w, 1, GDT_Int16, 0, 0,
                                            nullptr) == CE_None;
    }
    GDALClose(ds);
    return ok;
}

// Measures the wall time of a child run, including fork and exec; execvp searches PATH. Returns -1
// when the child is killed or exits non-zero, including 127 when the program cannot be started.
double runSeconds(const std::vector<std::string> &args)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int cols = argc > 1 ? std::atoi(argv[1]) : 4;
    // ROWS defaults to COLS, so a single argument gives a square region.
    const int rows = argc > 2 ? std::atoi(argv[2]) : cols;
    if (cols < 1 || rows < 1 || cols > 40 || rows > 40) {
        std::fputs("usage: region_bench [COLS [ROWS]] (1 to 40 each)\n", stderr);
        return 2;
    }
    GDALAllRegister();
    char tmpl[] = "/tmp/region-bench.XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    const double west = -80, north = 45;
    const std::string source = dir + "/dem.tif";
    if (!makeSource(source, west, north, cols, rows)) {
        std::fputs("region_bench: cannot write the source raster\n", stderr);
        return 1;
    }

    region::Options o;
    o.dem = {source};
    o.nwLonSeconds = 80 * 3600;
    o.nwLatSeconds = 45 * 3600;
    o.columns = cols;
    o.rows = rows;
    o.quiet = true;
    region::ElevationReport report;
    // Only writeRegion is timed here; the per-stage times come back in report.
    const auto start = std::chrono::steady_clock::now();
    if (region::writeRegion(dir + "/region", o, &report) != 0)
        return 1;
    const double total =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // gdalwarp: the same posts as pixel centres, bilinear, in memory-sized GeoTIFF.
    const double post = 15.0 / 60.0 / 300.0;
    // The extent is widened by half a post on every side so pixel centres fall on posts. For 4
    // columns, 1201 pixels over 1 + 1/1200 degrees are exactly 1/1200 degree (3 arc seconds) each.
    const int width = cols * 300 + 1, height = rows * 300 + 1;
    char te[160];
    std::snprintf(te, sizeof te, "%.10f %.10f %.10f %.10f", west - post / 2,
                  north - rows * 0.25 - post / 2, west + cols * 0.25 + post / 2, north + post / 2);
    std::vector<std::string> warp = {"gdalwarp",
                                     "-q",
                                     "-overwrite",
                                     "-r",
                                     "bilinear",
                                     "-ot",
                                     "UInt16",
                                     "-ts",
                                     std::to_string(width),
                                     std::to_string(height),
                                     "-te"};
    {
        const std::string t = te;
        std::size_t at = 0;
        // Splits the four numbers into separate arguments after -te. For the last number find
        // gives npos, and substr takes the rest of the string.
        for (int k = 0; k < 4; ++k) {
            const std::size_t sp = t.find(' ', at);
            warp.push_back(t.substr(at, sp == std::string::npos ? sp : sp - at));
            at = sp + 1;
        }
    }
    warp.push_back(source);
    warp.push_back(dir + "/warped.tif");
    const double warpSeconds = runSeconds(warp);

    // Each rate below is the tile count divided by that stage's seconds.
    const double tiles = static_cast<double>(cols) * rows;
    std::printf("region_bench: %d x %d tiles of 15 minutes, 301 x 301 posts, 256-pixel textures\n",
                cols, rows);
    std::printf("  mkregion elevation (sampling + fill):   %8.2f tiles/s  (%.2f s)\n",
                tiles / report.samplingSeconds, report.samplingSeconds);
    std::printf("  mkregion elevation tiles (.dem + .dwv): %8.2f tiles/s  (%.2f s)\n",
                tiles / report.elevationTileSeconds, report.elevationTileSeconds);
    const char *names[3] = {"MAP", "SAT", "RELIEF"};
    for (int k = 0; k < 3; ++k)
        std::printf("  mkregion layer %-6s (.ppm + .twv):     %8.2f tiles/s  (%.2f s)\n", names[k],
                    tiles / report.layerSeconds[k], report.layerSeconds[k]);
    std::printf("  mkregion whole run (with thumbnails):   %8.2f tiles/s  (%.2f s)\n",
                tiles / total, total);
    if (warpSeconds > 0)
        std::printf("  gdalwarp same elevation grid:           %8.2f tiles/s  (%.2f s)\n",
                    tiles / warpSeconds, warpSeconds);
    else
        std::puts("  gdalwarp: not run (is gdal-bin installed?)");
    const std::string clean = "rm -rf '" + dir + "'";
    // The exit status is 1 only when removing the temporary directory fails.
    return std::system(clean.c_str()) == 0 ? 0 : 1;
}
