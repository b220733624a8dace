// mkmesh: meshes an elevation tile into its three levels of detail as Wavefront OBJ files
// and reports each level's size, vertical error against every post and build time.
#include "viewer/terrain/DEM.h"
#include "viewer/terrain/TerrainLevels.h"

#include "appinfo/ProgramInfo.h"

#include <Inventor/SoDB.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// In order: name, usage, description, options, an empty field, and exit statuses. standardOptions
// and usageError print from it.
const appinfo::Program program = {
    "mkmesh",
    "mkmesh [--error E0,E1,E2] [--mesher greedy|simplifier] TILE.dem OUTDIR\n",
    "Meshes an elevation tile (the .dem format) into the viewer's three levels of detail and\n"
    "writes them as Wavefront OBJ files OUTDIR/level0.obj, level1.obj and level2.obj: vertex\n"
    "x = column (west to east), y = row (south to north), z = the raw sample, triangular faces.\n"
    "Prints one line per level: vertices, triangles, maximum and RMS vertical error against\n"
    "every post, build milliseconds.\n",
    "  --error E0,E1,E2     largest vertical error of levels 0, 1 and 2 in sample units\n"
    "                       (default 10,40,160; with the simplifier 0.8,2.4,8, its thresholds)\n"
    "  --mesher NAME        greedy (error-bounded, the default) or simplifier\n",
    "",
    "  0    the three levels were written\n"
    "  1    the tile could not be read or a file could not be written\n"
    "  2    a wrong command line\n",
};

// The threshold of the simplifier's finest level in generated scenes; its levels use x 1,
// x 3 and x 10 of it.
const float sceneQuality = 0.8f;

// Reads a whole elevation tile; 0 on success. The file may be no larger than the largest
// tile the reader accepts.
int readTile(const char *path, DEM &dem)
{
    std::FILE *f = std::fopen(path, "rb");
    if (!f)
        return 1;
    // This is 8 bytes plus two bytes per post of the largest square tile. With DEM::maxSize =
    // 1201, for example, the limit is 8 + 2·1442401 = 2884810 bytes.
    const std::size_t limit = 8 + 2 * static_cast<std::size_t>(DEM::maxSize) * DEM::maxSize;
    // One byte more than the limit is read, so an oversized file shows up as length > limit
    // instead of being cut off quietly.
    std::vector<unsigned char> body(limit + 1);
    const std::size_t length = std::fread(body.data(), 1, body.size(), f);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || length > limit)
        return 1;
    return dem.readTile(body.data(), length);
}

// x = column west to east, y = row south to north, z = the raw sample; faces counterclockwise
// seen from above (+z).
int writeObj(const std::string &path, float **grid, int n, const TerrainLevel &level)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return 1;
    std::fprintf(f, "# mkmesh: %d vertices, %d triangles\n", level.vertexCount(),
                 level.triangleCount());
    for (int v = 0; v < level.vertexCount(); ++v) {
        const int r = level.rows[static_cast<std::size_t>(v)];
        const int c = level.cols[static_cast<std::size_t>(v)];
        // Grid indices run the other way from the written axes: with n = 5, the post at r = 0, c =
        // 0 is written as x = 4, y = 4. Nine significant digits carry a float value exactly.
        std::fprintf(f, "v %d %d %.9g\n", n - 1 - c, n - 1 - r, double(grid[r][c]));
    }
    // OBJ counts vertices from 1. A trailing partial triple is never written.
    for (std::size_t t = 0; t + 2 < level.triangles.size(); t += 3)
        std::fprintf(f, "f %d %d %d\n", level.triangles[t] + 1, level.triangles[t + 1] + 1,
                     level.triangles[t + 2] + 1);
    const bool failed = std::ferror(f) != 0;
    // A close that fails also counts as a failed write, since buffered output may be flushed only
    // then.
    return (std::fclose(f) != 0 || failed) ? 1 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A non-negative result means the call was answered (such as a help request) and is the exit
    // status. A negative result lets the run go on.
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    TerrainMeshSettings settings;
    bool errorsGiven = false;
    std::vector<const char *> operands;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, with no value after it, falls to the next branch and is a usage
        // error.
        if ((arg == "--error" || arg == "--mesher") && i + 1 < argc) {
            const char *value = argv[++i];
            const bool ok = arg == "--error"
                                ? TerrainMeshSettings::parseErrors(value, settings.errors)
                                : TerrainMeshSettings::parseMesher(value, settings.mesher);
            if (!ok) {
                const int status = appinfo::usageError(program);
                std::fprintf(stderr, "mkmesh: bad value '%s' for %s\n", value, arg.c_str());
                return status;
            }
            // The flag is kept whatever the order of the options, so "--error" before or after
            // "--mesher" counts the same.
            errorsGiven = errorsGiven || arg == "--error";
        } else if (arg.size() > 1 && arg[0] == '-') {
            return appinfo::usageError(program);
        } else {
            operands.push_back(argv[i]);
        }
    }
    if (operands.size() != 2)
        return appinfo::usageError(program);
    // The scaled thresholds 0.8, 2.4 and 8 apply only without --error: "--mesher simplifier
    // --error 1,2,3" keeps 1, 2 and 3.
    if (settings.mesher == TerrainMeshSettings::Simplifier && !errorsGiven) {
        const float factors[3] = {1.0f, 3.0f, 10.0f};
        for (int level = 0; level < 3; ++level)
            settings.errors[level] = sceneQuality * factors[level];
    }

    DEM dem(operands[0]);
    if (readTile(operands[0], dem) != 0) {
        std::fprintf(stderr, "mkmesh: cannot read the elevation tile %s\n", operands[0]);
        return 1;
    }
    const std::string outDir = operands[1];
    // EEXIST is accepted, so an existing directory is reused and its level files are overwritten.
    if (::mkdir(outDir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "mkmesh: cannot create %s: %s\n", outDir.c_str(),
                     std::strerror(errno));
        return 1;
    }

    float **grid = dem.getData();
    const int n = dem.getSize();
    TerrainLevel levels[3];
    double ms[3] = {0, 0, 0};
    // The simplifier hands its points through an Inventor mesh writer.
    SoDB::init();
    if (settings.mesher == TerrainMeshSettings::Greedy)
        buildGreedyLevels(grid, n, settings.errors, levels, ms);
    else
        buildSimplifierLevels(grid, n, settings.errors, levels, ms);

    // Each level is written before its error is measured. A write failure stops with status 1 and
    // leaves the earlier levels on disk.
    for (int level = 0; level < 3; ++level) {
        const std::string path = outDir + "/level" + std::to_string(level) + ".obj";
        if (writeObj(path, grid, n, levels[level]) != 0) {
            std::fprintf(stderr, "mkmesh: cannot write %s\n", path.c_str());
            return 1;
        }
        const MeshError e = measureMeshError(grid, n, levels[level]);
        std::printf("level%d: vertices %d, triangles %d, max error %.2f, RMS error %.2f, "
                    "build %.2f ms\n",
                    level, levels[level].vertexCount(), levels[level].triangleCount(), e.max, e.rms,
                    ms[level]);
    }
    return 0;
}
