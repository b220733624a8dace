// mksample: writes a deterministic sample region into a data root for the data server.
#include "tools/mksample/SampleRegion.h"

#include "appinfo/ProgramInfo.h"

#ifdef MKSAMPLE_HAVE_SCENE
#include "viewer/gis/SceneBuilder.h"

#include <Inventor/SoDB.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Fields in order: name, usage line, description, option help, an empty field, and exit statuses.
// standardOptions and usageError both read this record.
const appinfo::Program program = {
    "mksample",
    "mksample [options] DATAROOT\n",
    "Writes a deterministic sample region (fractal terrain) into DATAROOT in the data server's\n"
    "layout: DEM/15/*.dem and compressed .dwv elevation tiles, Textures/{SAT,MAP}/15/* texture\n"
    "layers with thumbnails, and map.xpm for the control centre.\n",
    "  --corner LON,LAT        north-west corner of the map, whole degrees, west and north\n"
    "                          positive (default 80,45)\n"
    "  --grid COLS,ROWS        the map grid of 15-minute tiles (default 12,10)\n"
    "  --region COL,ROW,COLS,ROWS  the block of the grid whose tiles are written\n"
    "                          (default: the whole grid)\n"
    "  --samples N             elevation samples per tile side (default 301)\n"
    "  --texture N             tile texture side in pixels (default 256)\n"
    "  --thumb N               thumbnail side in pixels (default 32)\n"
    "  --cell N                map pixels per grid cell (default 20)\n"
    "  --seed N                terrain seed (default 1)\n"
    "  --map FILE              map image (default DATAROOT/map.xpm)\n"
    "  --scene URL             also write DATAROOT/sample.iv, the generated scene of the\n"
    "                          written block, with URL as its data root\n",
    "",
    "  0    the region was written\n"
    "  1    a file could not be written\n"
    "  2    a wrong command line\n",
};

void usage()
{
    appinfo::usageError(program);
}

// Reads `count` comma-separated integers; false unless the text holds exactly that many.
bool readInts(const char *text, int *out, int count)
{
    // strtol reads each value in base 10, skipping any leading whitespace. Values must lie within
    // ±100000 and be separated by commas. The whole text must be used up, so "3,4,5" fails for a
    // count of 2. On failure, out may already be partly written.
    const char *p = text;
    for (int i = 0; i < count; ++i) {
        char *end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (end == p || v < -100000 || v > 100000)
            return false;
        out[i] = static_cast<int>(v);
        p = end;
        if (i + 1 < count) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    return *p == '\0';
}

} // namespace

int main(int argc, char **argv)
{
    // A non-negative result means standardOptions has handled the command line itself, and that
    // result becomes the exit status.
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    sample::Options o;
    bool regionGiven = false;
    std::string root;
    std::string sceneRoot;
    // An option that needs a value matches only when a value follows it. A trailing "--grid"
    // therefore falls through to the '-' test and is rejected. Only one positional argument is
    // accepted, and a second one is an error.
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int v[4] = {};
        bool ok = true;
        if (std::strcmp(arg, "--corner") == 0 && hasValue) {
            // Fields are assigned even when reading fails, but the !ok check below exits with
            // status 2 before they are used.
            ok = readInts(argv[++i], v, 2);
            o.nwLonDegrees = v[0];
            o.nwLatDegrees = v[1];
        } else if (std::strcmp(arg, "--grid") == 0 && hasValue) {
            ok = readInts(argv[++i], v, 2);
            o.gridColumns = v[0];
            o.gridRows = v[1];
        } else if (std::strcmp(arg, "--region") == 0 && hasValue) {
            ok = readInts(argv[++i], v, 4);
            o.firstColumn = v[0];
            o.firstRow = v[1];
            o.columns = v[2];
            o.rows = v[3];
            regionGiven = true;
        } else if (std::strcmp(arg, "--samples") == 0 && hasValue) {
            ok = readInts(argv[++i], &o.samples, 1);
        } else if (std::strcmp(arg, "--texture") == 0 && hasValue) {
            ok = readInts(argv[++i], &o.textureSide, 1);
        } else if (std::strcmp(arg, "--thumb") == 0 && hasValue) {
            ok = readInts(argv[++i], &o.thumbSide, 1);
        } else if (std::strcmp(arg, "--cell") == 0 && hasValue) {
            ok = readInts(argv[++i], &o.cellPixels, 1);
        } else if (std::strcmp(arg, "--seed") == 0 && hasValue) {
            // Read as a signed int and converted. A negative seed wraps modulo 2^32, so -1 becomes
            // 4294967295.
            int seed = 0;
            ok = readInts(argv[++i], &seed, 1);
            o.seed = static_cast<std::uint32_t>(seed);
        } else if (std::strcmp(arg, "--scene") == 0 && hasValue) {
            sceneRoot = argv[++i];
        } else if (std::strcmp(arg, "--map") == 0 && hasValue) {
            o.mapPath = argv[++i];
        } else if (arg[0] == '-' || !root.empty()) {
            ok = false;
        } else {
            root = arg;
        }
        if (!ok) {
            usage();
            return 2;
        }
    }
    if (root.empty()) {
        usage();
        return 2;
    }
    // Without --region, the written block covers the whole grid, using the final --grid values
    // whatever the option order.
    if (!regionGiven) {
        o.columns = o.gridColumns;
        o.rows = o.gridRows;
    }
    // Ranges are checked by writeRegion, through checkOptions, and not during parsing.
    const int result = sample::writeRegion(root, o);
    // The scene is written only when --scene was given and every region file was written.
    if (result != 0 || sceneRoot.empty())
        return result;
#ifdef MKSAMPLE_HAVE_SCENE
    // The scene a viewer generates for the written block, as a file to load by URL.
    SoDB::init();
    // SceneBuilder's static default root is set before the builder is made.
    SceneBuilder::SB_DefaultRoot = sceneRoot;
    const int step = sample::tileMinutes * 60;
    // This is the north-west corner of the written block, not of the map. Corner 80,45 with region
    // starting at column 2, row 1 gives lon 288000-1800=286200 and lat 162000-900=161100
    // arc-seconds.
    const GeoPoint corner(o.nwLonDegrees * 3600 - o.firstColumn * step,
                          o.nwLatDegrees * 3600 - o.firstRow * step, 0);
    SceneBuilder builder(corner, sample::tileMinutes, o.columns * sample::tileMinutes,
                         o.rows * sample::tileMinutes, 0);
    // writeScene's result becomes the process exit status.
    return builder.writeScene(root + "/sample.iv");
#else
    // Without Inventor support, asking for --scene still writes the region first, then exits with
    // status 1.
    std::fputs("mksample: built without Inventor; no scene written\n", stderr);
    return 1;
#endif
}
