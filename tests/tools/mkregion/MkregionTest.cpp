// mkregion and mkfeatures on small rasters and vectors made here with GDAL: posts read back
// exactly, no-data, heights below zero, partial coverage, bad files, the layers, map and
// settings as the viewer and the control centre read them, and the feature database.
#include "ChildProcess.h"
#include "TestSupport.h"
#include "platform/featureservice/FeatureDatabase.h"
#include "viewer/net/TileDecoders.h"

#include <gtest/gtest.h>

#include <X11/xpm.h>
#include <gdal_priv.h>
#include <ogr_spatialref.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testsupport::TempDir;

// Cells of 225 arc-seconds: with 5 posts per 15-minute tile, every post lies on a cell centre.
constexpr double CELL = 225.0 / 3600.0;

// Describes a GeoTIFF that writeTiff creates. value is called for each cell with a 1-based band
// number, a row counted from the north and a column counted from the west.
struct Raster {
    int width = 0, height = 0, bands = 1;
    double west = 0, north = 0, cell = CELL; // outer edges of the cells, degrees
    // 4326 is geographic WGS 84, so west, north and cell are in degrees unless epsg names a
    // projected system.
    int epsg = 4326;
    bool hasNoData = false;
    double noData = 0;
    // The cells are handed to GDAL as doubles and converted to this type on write. Float32 is
    // needed for values outside 16 bits, such as 70000.
    GDALDataType type = GDT_Int16;
    std::function<double(int band, int row, int col)> value;
};

void writeTiff(const std::string &path, const Raster &r)
{
    GDALAllRegister();
    GDALDriver *driver = GetGDALDriverManager()->GetDriverByName("GTiff");
    ASSERT_NE(driver, nullptr);
    GDALDataset *ds = driver->Create(path.c_str(), r.width, r.height, r.bands, r.type, nullptr);
    ASSERT_NE(ds, nullptr);
    // This is a north-up geotransform: x grows by cell per column and y falls by cell per row from
    // the north-west outer corner.
    double geo[6] = {r.west, r.cell, 0, r.north, 0, -r.cell};
    ds->SetGeoTransform(geo);
    OGRSpatialReference srs;
    srs.importFromEPSG(r.epsg);
    ds->SetSpatialRef(&srs);
    for (int b = 1; b <= r.bands; ++b) {
        std::vector<double> cells(static_cast<std::size_t>(r.width) * r.height);
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                cells[static_cast<std::size_t>(y) * r.width + x] = r.value(b, y, x);
        GDALRasterBand *band = ds->GetRasterBand(b);
        if (r.hasNoData)
            band->SetNoDataValue(r.noData);
        // An ASSERT here only returns from writeTiff. The test itself continues, and its later
        // checks then fail.
        ASSERT_EQ(band->RasterIO(GF_Write, 0, 0, r.width, r.height, cells.data(), r.width, r.height,
                                 GDT_Float64, 0, 0, nullptr),
                  CE_None);
    }
    GDALClose(ds);
}

struct Outcome {
    int status = -1;
    std::string err;
};

// Runs the program from GIS_BIN_DIR with argv[0] set to its bare name. Its stderr is captured to a
// file named after the program in dir, and that text is returned with the exit status. The wait is
// allowed up to 300 seconds.
Outcome run(const std::string &program, const std::vector<std::string> &args, const TempDir &dir)
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::ChildOptions options;
    options.stderrPath = dir.file(program + ".err");
    options.stdinFromNull = true;
    // GDAL keeps drivers and caches until the process ends.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    testsupport::ChildProcess child(std::string(GIS_BIN_DIR) + "/" + program, argv, options);
    Outcome r;
    r.status = child.waitExit(300000);
    r.err = testsupport::readFile(options.stderrPath);
    return r;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Names starting with a dot are skipped, which covers "." and "..".
std::vector<std::string> entries(const std::string &dir)
{
    std::vector<std::string> out;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (const dirent *e = ::readdir(d)) {
            if (e->d_name[0] != '.')
                out.push_back(e->d_name);
        }
        ::closedir(d);
    }
    return out;
}

// A tile's samples as the viewer's decoder gives them from the .dwv, checked against the .dem:
// the file order (profiles west to east, each south to north).
std::vector<int> tileSamples(const std::string &root, const std::string &corner, int n)
{
    // The .dem is an 8-byte header followed by n x n big-endian 16-bit samples. For n = 5 that is
    // 58 bytes.
    const std::string dem = testsupport::readFile(root + "/DEM/15/" + corner + ".dem");
    const std::string dwv = testsupport::readFile(root + "/DEM/15/" + corner + ".dwv");
    EXPECT_EQ(dem.size(), 8u + 2u * n * n) << corner;
    unsigned char *out = nullptr;
    int length = 0;
    EXPECT_EQ(tiledecode::uncompressDEM(reinterpret_cast<const unsigned char *>(dwv.data()),
                                        static_cast<int>(dwv.size()), &out, &length),
              0)
        << corner;
    std::vector<int> samples;
    // An empty result on a size mismatch or a failed decode makes the callers' size ASSERT fail
    // instead of reading out of range.
    if (!out || dem.size() != 8u + 2u * n * n)
        return samples;
    EXPECT_EQ(length, static_cast<int>(dem.size()));
    // Only the samples are compared; the 8 header bytes may differ between the two files.
    EXPECT_EQ(0, std::memcmp(out + 8, dem.data() + 8, dem.size() - 8)) << corner;
    std::free(out);
    // Sample k = i * n + j, where i is the profile (west to east) and j the post within it (south
    // to north). The high byte comes first.
    for (int k = 0; k < n * n; ++k)
        samples.push_back(static_cast<unsigned char>(dem[8 + 2 * k]) * 256 +
                          static_cast<unsigned char>(dem[9 + 2 * k]));
    return samples;
}

// The cell value of the test rasters: distinct everywhere, integral, within 16 bits.
int pattern(int row, int col)
{
    // The largest value on the 123 x 123 raster is 100 * 122 + 10 * 122 + 7 = 13427, well inside
    // 16 bits.
    return 100 * row + 10 * col + 7;
}

class Mkregion : public ::testing::Test {
protected:
    TempDir dir;
    // root is a member, so tests can point region() at another folder by reassigning it.
    std::string root = dir.file("region");

    // An 11 x 11 raster whose cell centres are the posts of a 2 x 2-tile region at 80 W, 45 N
    // with 5 posts a side, and one post beyond every edge.
    Raster postRaster() const
    {
        Raster r;
        r.width = r.height = 11;
        // The outer edge lies 1.5 cells outside 80 W, so cell 1's centre is exactly 80 W
        // (-80.09375 + 1.5 * 0.0625). Each of the region's 9 post columns (8 intervals of 0.0625)
        // is then one cell's centre.
        r.west = -80 - 1.5 * CELL;
        r.north = 45 + 1.5 * CELL;
        r.value = [](int, int row, int col) { return pattern(row, col); };
        return r;
    }
    // The fixed options give 64-pixel textures, 8-pixel thumbnails and map cells of 10 pixels; the
    // tests check all three. Extra options go before the region folder, which is always the last
    // argument.
    std::vector<std::string> region(const std::string &dem, int samples,
                                    std::vector<std::string> more = {}) const
    {
        std::vector<std::string> args{"-q",        "--dem",     dem,
                                      "--nw",      "-80,45",    "--tiles",
                                      "2,2",       "--samples", std::to_string(samples),
                                      "--texture", "64",        "--thumb",
                                      "8",         "--cell",    "10"};
        args.insert(args.end(), more.begin(), more.end());
        args.push_back(root);
        return args;
    }
};

// Tile t's north-west corners, with column t % 2 and row t / 2: north-west, north-east,
// south-west, south-east.
const char *const CORNERS[4] = {"80:0:0,45:0:0", "79:45:0,45:0:0", "80:0:0,44:45:0",
                                "79:45:0,44:45:0"};

TEST_F(Mkregion, PostsOnCellCentresAreExactBilinearBetween)
{
    writeTiff(dir.file("dem.tif"), postRaster());
    const Outcome r = run("mkregion", region(dir.file("dem.tif"), 5), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int t = 0; t < 4; ++t) {
        const int tileCol = t % 2, tileRow = t / 2;
        const std::vector<int> s = tileSamples(root, CORNERS[t], 5);
        ASSERT_EQ(s.size(), 25u);
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
                // Post column and row in the region; the raster has one more cell west/north.
                const int col = tileCol * 4 + i, row = tileRow * 4 + (4 - j);
                EXPECT_EQ(s[static_cast<std::size_t>(i * 5 + j)], pattern(row + 1, col + 1))
                    << CORNERS[t] << " post " << i << "," << j;
            }
        }
    }
    // Nine posts a side put every other post halfway between cell centres.
    const Outcome half = run("mkregion", region(dir.file("dem.tif"), 9), dir);
    ASSERT_EQ(half.status, 0) << half.err;
    const std::vector<int> s = tileSamples(root, CORNERS[0], 9);
    ASSERT_EQ(s.size(), 81u);
    for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) {
            // Nine posts across a 15-minute tile are half a cell apart, so post i lies i / 2 cells
            // east of the tile's west edge. Example: i = 1, j = 7 gives column 1.5, row 1.5 and
            // value 172.
            const double col = i / 2.0 + 1, row = (8 - j) / 2.0 + 1;
            // The pattern is linear in row and column, so the bilinear value is the pattern's.
            const double expected = 100 * row + 10 * col + 7;
            EXPECT_EQ(s[static_cast<std::size_t>(i * 9 + j)], std::lround(expected))
                << "post " << i << "," << j;
        }
    }
}

TEST_F(Mkregion, ProjectedSourcesAreTransformed)
{
    // UTM zone 17 north around 80 W: a constant height everywhere.
    Raster r;
    // EPSG 32617 is UTM zone 17 north on WGS 84. The raster covers eastings 560 to 640 km and
    // northings 4910 to 5000 km with 1 km cells, which takes in the whole region. Because the
    // height is constant, every post must read exactly 1234 however the points are placed.
    r.epsg = 32617;
    r.width = 80;
    r.height = 90;
    r.cell = 1000;
    r.west = 560000;
    r.north = 5000000;
    r.value = [](int, int, int) { return 1234; };
    writeTiff(dir.file("utm.tif"), r);
    const Outcome run1 = run("mkregion", region(dir.file("utm.tif"), 5), dir);
    ASSERT_EQ(run1.status, 0) << run1.err;
    for (const char *corner : CORNERS) {
        for (int v : tileSamples(root, corner, 5))
            ASSERT_EQ(v, 1234) << corner;
    }
}

TEST_F(Mkregion, NoDataIsFilledAndHeightsAreClamped)
{
    Raster r = postRaster();
    r.hasNoData = true;
    r.noData = -32768;
    // A plateau at 500 m with a hole of no data in it, a sea corner and a summit too high.
    r.type = GDT_Float32;
    r.value = [](int, int row, int col) -> double {
        // Raster rows and columns 4 to 6 are region posts 3 to 5: 9 posts with no data.
        if (row >= 4 && row <= 6 && col >= 4 && col <= 6)
            return -32768;
        // Raster rows and columns 0 to 2 reach region posts 0 and 1 only, giving the 4 posts
        // clamped to 0 that the loud run counts.
        if (row <= 2 && col <= 2)
            return -120;
        // Raster cell (9, 9) is region post (8, 8), the south-east corner. In the south-east tile
        // that is i = 4, j = 0, index 20.
        if (row == 9 && col == 9)
            return 70000;
        return 500;
    };
    writeTiff(dir.file("holes.tif"), r);
    const Outcome result = run("mkregion", region(dir.file("holes.tif"), 5, {}), dir);
    ASSERT_EQ(result.status, 0) << result.err;
    // The hole is posts (3..5, 3..5) of the region: the middle of the four tiles' shared corner.
    const std::vector<int> nw = tileSamples(root, CORNERS[0], 5);
    const std::vector<int> se = tileSamples(root, CORNERS[3], 5);
    ASSERT_EQ(nw.size(), 25u);
    ASSERT_EQ(se.size(), 25u);
    // North-west tile: post column i, row 4 - j. Rows and columns 0, 1 are sea (cells 1, 2).
    for (int i = 0; i < 5; ++i) {
        for (int j = 0; j < 5; ++j) {
            const int col = i, row = 4 - j;
            const int v = nw[static_cast<std::size_t>(i * 5 + j)];
            if (col <= 1 && row <= 1)
                EXPECT_EQ(v, 0) << "sea post " << col << "," << row;
            else
                EXPECT_EQ(v, 500) << "post " << col << "," << row << " (filled or plateau)";
        }
    }
    // The south-east tile's south-east post is the summit, clamped to the top of the range.
    EXPECT_EQ(se[static_cast<std::size_t>(4 * 5 + 0)], 65535);
    // With -q only the clamp above 65535 is reported, and that line is the whole of stderr.
    EXPECT_EQ(result.err, "mkregion: 1 posts above 65535 clamped\n");

    // Without -q the counts are reported.
    const Outcome loud = run("mkregion",
                             {"--dem", dir.file("holes.tif"), "--nw", "-80,45", "--tiles", "2,2",
                              "--samples", "5", "--texture", "16", "--thumb", "4", root},
                             dir);
    ASSERT_EQ(loud.status, 0) << loud.err;
    EXPECT_NE(loud.err.find("81 posts; 9 without data filled; 4 clamped to 0, 1 clamped to 65535"),
              std::string::npos)
        << loud.err;
}

TEST_F(Mkregion, PartialCoverageIsRefusedUnlessFilled)
{
    Raster r = postRaster();
    // Raster columns 0 to 5 cover post columns 0 to 4. Post columns 5 to 8 (from 79.6875 W) of all
    // 9 rows, 36 posts, are uncovered.
    r.width = 6; // cells up to 79.6875 W: the eastern posts are not covered
    writeTiff(dir.file("west.tif"), r);
    const Outcome refused = run("mkregion", region(dir.file("west.tif"), 5), dir);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the elevation data does not cover 79.688W to 79.500W, 44.500N to "
                               "45.000N (36 of 81 posts)"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(exists(root));
    // The two entries are west.tif and mkregion.err.
    EXPECT_EQ(entries(dir.path()).size(), 2u) << "nothing but the raster and the log";

    const Outcome filled =
        run("mkregion", region(dir.file("west.tif"), 5, {"--fill-uncovered"}), dir);
    EXPECT_EQ(filled.status, 0) << filled.err;
    EXPECT_NE(filled.err.find("warning: the elevation data does not cover"), std::string::npos);
    // Filled from the nearest covered posts: the easternmost covered column's values.
    const std::vector<int> ne = tileSamples(root, CORNERS[1], 5);
    ASSERT_EQ(ne.size(), 25u);
    // Index 24 is i = 4, j = 4, the north-east post of the north-east tile. That post is
    // uncovered, so a positive value shows it was filled.
    EXPECT_GT(ne[24], 0);
}

TEST_F(Mkregion, BadFilesAreRefusedAndLeaveTheRegionAlone)
{
    writeTiff(dir.file("dem.tif"), postRaster());
    // The region built here is the reference; every failing run below must leave its first tile
    // byte for byte as it was.
    ASSERT_EQ(run("mkregion", region(dir.file("dem.tif"), 5), dir).status, 0);
    const std::string before = testsupport::readFile(root + "/DEM/15/80:0:0,45:0:0.dem");
    testsupport::writeFile(dir.file("text.tif"), "this is not a raster\n");
    Raster plain = postRaster();
    const struct {
        const char *name;
        std::string dem;
        std::vector<std::string> more;
        const char *message;
    } rows[] = {
        {"missing", dir.file("none.tif"), {}, "none.tif: not a raster GDAL can read"},
        {"text", dir.file("text.tif"), {}, "text.tif: not a raster GDAL can read"},
        {"vectors not readable",
         dir.file("dem.tif"),
         {"--vectors", dir.file("text.tif")},
         "text.tif: not vector data GDAL can read"},
        {"imagery not readable",
         dir.file("dem.tif"),
         {"--imagery", dir.file("text.tif")},
         "text.tif: not a raster GDAL can read"},
        {"features not readable",
         dir.file("dem.tif"),
         {"--features", dir.file("text.tif")},
         "text.tif: not vector data GDAL can read"},
    };
    for (const auto &row : rows) {
        const Outcome r = run("mkregion", region(row.dem, 5, row.more), dir);
        EXPECT_EQ(r.status, 1) << row.name;
        EXPECT_NE(r.err.find(row.message), std::string::npos) << row.name << ": " << r.err;
        EXPECT_EQ(testsupport::readFile(root + "/DEM/15/80:0:0,45:0:0.dem"), before) << row.name;
    }
    for (const std::string &name : entries(dir.path()))
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;

    // Bad usage: exit status 2.
    EXPECT_EQ(run("mkregion", {"--dem", dir.file("dem.tif"), root}, dir).status, 2);
    EXPECT_EQ(run("mkregion",
                  {"--dem", dir.file("dem.tif"), "--nw", "-80.01,45", "--tiles", "1,1", root}, dir)
                  .status,
              2);
    // A folder that is not a region is never replaced.
    ::mkdir(dir.file("other").c_str(), 0755);
    testsupport::writeFile(dir.file("other/keep"), "x");
    // Changing root makes region() target the non-region folder.
    root = dir.file("other");
    EXPECT_EQ(run("mkregion", region(dir.file("dem.tif"), 5), dir).status, 1);
    EXPECT_EQ(testsupport::readFile(dir.file("other/keep")), "x");
}

TEST_F(Mkregion, LayersMapAndSettingsAsTheViewerAndControlCentreReadThem)
{
    writeTiff(dir.file("dem.tif"), postRaster());
    // Imagery: plain red over the whole region.
    Raster image = postRaster();
    image.bands = 3;
    image.type = GDT_Byte;
    // Band 1 is red at 200, and green and blue are 10 everywhere.
    image.value = [](int band, int, int) { return band == 1 ? 200 : 10; };
    writeTiff(dir.file("photo.tif"), image);
    // A coastline through the centres of pixel row 30 of the northern tiles' 64-pixel textures.
    testsupport::writeFile(dir.file("coast.geojson"),
                           R"({"type":"FeatureCollection","features":[{"type":"Feature",)"
                           R"("properties":{},"geometry":{"type":"LineString","coordinates":)"
                           R"([[-80.5,44.880859375],[-79.0,44.880859375]]}}]})");
    const Outcome r = run("mkregion",
                          region(dir.file("dem.tif"), 5,
                                 {"--imagery", dir.file("photo.tif"), "--vectors",
                                  dir.file("coast.geojson"), "--scene", "http://example/region"}),
                          dir);
    ASSERT_EQ(r.status, 0) << r.err;

    for (const char *layer : {"MAP", "SAT", "RELIEF"}) {
        const std::string base = root + "/Textures/" + layer + "/15/";
        for (const char *corner : CORNERS) {
            const std::string twv = testsupport::readFile(base + corner + ".twv");
            const std::string ppm = testsupport::readFile(base + corner + ".ppm");
            unsigned char *a = nullptr, *b = nullptr;
            int na = 0, nb = 0;
            EXPECT_EQ(tiledecode::uncompressTex(reinterpret_cast<const unsigned char *>(twv.data()),
                                                static_cast<int>(twv.size()), &a, &na),
                      0)
                << layer << corner;
            EXPECT_EQ(tiledecode::processPPM(reinterpret_cast<const unsigned char *>(ppm.data()),
                                             static_cast<int>(ppm.size()), &b, &nb),
                      0)
                << layer << corner;
            // Each decoded buffer is a 2-byte prefix followed by 64 x 64 RGB pixels, rows first.
            EXPECT_EQ(na, 2 + 3 * 64 * 64);
            EXPECT_EQ(nb, 2 + 3 * 64 * 64);
            if (b && std::string(layer) == "SAT") {
                // Pixel (32, 32) is the middle of the tile.
                EXPECT_EQ(b[2 + 3 * (32 * 64 + 32)], 200) << "the imagery's red";
            }
            if (b && std::string(layer) == "MAP" &&
                std::string(corner).find(",45:0:0") != std::string::npos) {
                // Pixel row 30, column 20 lies on the coastline; a blue well above red shows the
                // line was drawn there.
                const unsigned char *line = b + 2 + 3 * (30 * 64 + 20);
                EXPECT_GT(line[2], line[0] + 40) << layer << corner << " coastline blue";
            }
            std::free(a);
            std::free(b);
        }
        // Thumbnails for the tiles and the ring around them.
        EXPECT_EQ(entries(base + "thumbs").size(), 16u) << layer;
        const std::string thumb = testsupport::readFile(base + "thumbs/80:15:0,45:15:0.ppm");
        unsigned char *t = nullptr;
        int nt = 0;
        EXPECT_EQ(tiledecode::processPPM(reinterpret_cast<const unsigned char *>(thumb.data()),
                                         static_cast<int>(thumb.size()), &t, &nt),
                  0);
        EXPECT_EQ(nt, 2 + 3 * 8 * 8);
        std::free(t);
    }

    // The control centre reads its map with libXpm: 2 x 2 cells of 10 pixels.
    XpmImage map{};
    ASSERT_EQ(XpmReadFileToXpmImage(const_cast<char *>((root + "/map.xpm").c_str()), &map, nullptr),
              XpmSuccess);
    // 2 map cells of 10 pixels from --cell 10 give 20 pixels each way.
    EXPECT_EQ(map.width, 20u);
    EXPECT_EQ(map.height, 20u);
    XpmFreeXpmImage(&map);
    EXPECT_EQ(testsupport::readFile(root + "/region.env"),
              "# The control centre's settings for this region (written by mkregion).\n"
              "GIS_MAP_CHSIZE=15\nGIS_MAP_CHHPIX=10\nGIS_MAP_CHVPIX=10\n"
              "GIS_MAP_NWLON=80\nGIS_MAP_NWLAT=45\n"
              "# The block of tiles shown first: column, row, columns, rows.\n"
              "GIS_REGION_SELECT=0,0,2,2\n");
    const std::string scene = testsupport::readFile(root + "/region.iv");
    EXPECT_NE(scene.find("DEF GIS_Root Info { string \"http://example/region\" }"),
              std::string::npos);
    EXPECT_NE(scene.find("DEF GIS_Terrain Info { string \"79:45:0,44:45:0 15 0.800000 512\" }"),
              std::string::npos);
    EXPECT_NE(scene.find("DEF GIS_Texture Info { string \"RELIEF,Shaded relief\" }"),
              std::string::npos);
}

TEST_F(Mkregion, FeaturesFromCsvIntoTheDatabase)
{
    writeTiff(dir.file("dem.tif"), postRaster());
    // The quoted name keeps its comma. The third row has no name.
    testsupport::writeFile(dir.file("airports.csv"), "name,longitude,latitude\n"
                                                     "Near Field,-79.9,44.9\n"
                                                     "\"Far, Field\",-79.6,44.6\n"
                                                     ",-79.7,44.7\n");
    // This file has a kind column; "castle" is not a kind that is accepted.
    testsupport::writeFile(dir.file("places.csv"), "kind,name,lon,lat\n"
                                                   "school,North School,-79.9,44.95\n"
                                                   "castle,Not A Kind,-79.9,44.95\n");
    const Outcome r =
        run("mkregion",
            region(dir.file("dem.tif"), 5,
                   {"--features", dir.file("airports.csv") + "," + dir.file("places.csv")}),
            dir);
    ASSERT_EQ(r.status, 0) << r.err;
    featureservice::FeatureDatabase db;
    std::string error;
    ASSERT_TRUE(db.open(root + "/features.db", error)) << error;
    std::vector<featureservice::Feature> store;
    std::vector<featureservice::Match> matches;
    // The expected ids 1, 2 and then 3 for North School show that the unnamed airport and the
    // castle row are not stored.
    ASSERT_TRUE(db.nearest({-79.9, 44.9, 1.0, "airport"}, store, matches, error)) << error;
    EXPECT_EQ(featureservice::answerText(matches),
              "FQ1\r\n- Near Field\t1\t0\r\n- Far, Field\t2\t25\r\n");
    ASSERT_TRUE(db.nearest({-79.9, 44.9, 1.0, "school"}, store, matches, error)) << error;
    EXPECT_EQ(featureservice::answerText(matches), "FQ1\r\n- North School\t3\t3\r\n");

    // mkfeatures replaces the database of the existing region.
    testsupport::writeFile(dir.file("lakes.tsv"), "lake\t40\t-79.8\t44.8\tTest Lake\n");
    const Outcome load = run("mkfeatures", {"-q", dir.file("lakes.tsv"), root}, dir);
    ASSERT_EQ(load.status, 0) << load.err;
    featureservice::FeatureDatabase again;
    ASSERT_TRUE(again.open(root + "/features.db", error)) << error;
    ASSERT_TRUE(again.nearest({-79.8, 44.8, 1.0, "lake"}, store, matches, error)) << error;
    EXPECT_EQ(featureservice::answerText(matches), "FQ1\r\n- Test Lake\t40\t0\r\n");
    ASSERT_TRUE(again.nearest({-79.9, 44.9, 1.0, "airport"}, store, matches, error)) << error;
    // An empty answer to the airport query shows that mkfeatures replaced the database instead of
    // adding to it.
    EXPECT_EQ(featureservice::answerText(matches), "FQ1\r\n");
    // text.csv was never written in this test, so the input file is missing.
    EXPECT_EQ(run("mkfeatures", {dir.file("text.csv"), root}, dir).status, 1);
    EXPECT_EQ(run("mkfeatures", {dir.file("lakes.tsv"), dir.file("nowhere")}, dir).status, 1);
}

} // namespace

namespace {

TEST_F(Mkregion, LakesAreFilledAndPointsOffTheGlobeAreDropped)
{
    writeTiff(dir.file("dem.tif"), postRaster());
    // A lake layer (named so) covering the middle of the north-west tile, and a line whose
    // points lie off the globe.
    testsupport::writeFile(
        dir.file("lakes.geojson"),
        R"({"type":"FeatureCollection","name":"lakes","features":[{"type":"Feature",)"
        R"("properties":{},"geometry":{"type":"Polygon","coordinates":)"
        R"([[[-79.95,44.95],[-79.80,44.95],[-79.80,44.80],[-79.95,44.80],[-79.95,44.95]]]}},)"
        R"({"type":"Feature","properties":{},"geometry":{"type":"LineString","coordinates":)"
        R"([[1e300,44.9],[-79.5,1e300],[-79.6,44.9],[-79.7,44.9]]}}]})");
    const Outcome r = run(
        "mkregion", region(dir.file("dem.tif"), 5, {"--vectors", dir.file("lakes.geojson")}), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ppm = testsupport::readFile(root + "/Textures/MAP/15/80:0:0,45:0:0.ppm");
    unsigned char *b = nullptr;
    int n = 0;
    ASSERT_EQ(tiledecode::processPPM(reinterpret_cast<const unsigned char *>(ppm.data()),
                                     static_cast<int>(ppm.size()), &b, &n),
              0);
    // The tile's middle (79:52:30 W, 44:52:30 N) lies in the lake: the map's water colour.
    const unsigned char *middle = b + 2 + 3 * (32 * 64 + 32);
    // The lake spans 79.95 W to 79.80 W and 44.80 N to 44.95 N, which contains the tile middle
    // (79.875 W, 44.875 N). The test also requires that the off-globe points do not make the run
    // fail.
    EXPECT_EQ(middle[0], 166);
    EXPECT_EQ(middle[1], 206);
    EXPECT_EQ(middle[2], 238);
    std::free(b);
}

} // namespace

namespace {

TEST_F(Mkregion, SeveralFilesFormAMosaic)
{
    // The post raster cut in two: columns 0-5 and 6-10, each file covering its own part.
    Raster west = postRaster(), east = postRaster();
    west.width = 6;
    east.width = 5;
    // Shifting by 6 cells makes the east file's column 0 raster column 6. Adding 6 to col in its
    // value gives the two files together the same values as postRaster.
    east.west += 6 * CELL;
    east.value = [](int, int row, int col) { return pattern(row, col + 6); };
    writeTiff(dir.file("west.tif"), west);
    writeTiff(dir.file("east.tif"), east);
    const Outcome r =
        run("mkregion", region(dir.file("west.tif") + "," + dir.file("east.tif"), 5), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int t = 0; t < 4; ++t) {
        const std::vector<int> s = tileSamples(root, CORNERS[t], 5);
        ASSERT_EQ(s.size(), 25u);
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 5; ++j) {
                const int col = t % 2 * 4 + i, row = t / 2 * 4 + (4 - j);
                EXPECT_EQ(s[static_cast<std::size_t>(i * 5 + j)], pattern(row + 1, col + 1))
                    << CORNERS[t] << " post " << i << "," << j;
            }
        }
    }
}

} // namespace

namespace {

TEST_F(Mkregion, ARasterJustCoveringTheRegionIsReadToItsEdges)
{
    // 61 posts a tile: cells of 15 arc-seconds, one beyond the region on every side; the area
    // read around the region is far larger than the raster.
    Raster r;
    r.cell = 15.0 / 3600.0;
    // At 61 posts a tile the spacing is 15 arc-seconds, so the region is 120 intervals across.
    // That is 121 posts plus one cell on each side, 123 in all.
    r.width = r.height = 2 * 60 + 3;
    r.west = -80 - 1.5 * r.cell;
    r.north = 45 + 1.5 * r.cell;
    r.value = [](int, int row, int col) { return pattern(row, col); };
    writeTiff(dir.file("tight.tif"), r);
    const Outcome out = run("mkregion", region(dir.file("tight.tif"), 61), dir);
    ASSERT_EQ(out.status, 0) << out.err;
    for (int t = 0; t < 4; ++t) {
        const std::vector<int> s = tileSamples(root, CORNERS[t], 61);
        ASSERT_EQ(s.size(), 61u * 61u);
        for (int i = 0; i < 61; ++i) {
            for (int j = 0; j < 61; ++j) {
                const int col = t % 2 * 60 + i, row = t / 2 * 60 + (60 - j);
                // ASSERT stops at the first mismatch among the 14884 samples instead of reporting
                // every one.
                ASSERT_EQ(s[static_cast<std::size_t>(i * 61 + j)], pattern(row + 1, col + 1))
                    << CORNERS[t] << " post " << i << "," << j;
            }
        }
    }
}

} // namespace
