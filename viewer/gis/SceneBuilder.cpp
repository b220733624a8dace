// Scene generator: the GIS scene graph of a map area, optionally dumped as an Inventor file.
#include "viewer/gis/SceneBuilder.h"

#include <Inventor/SoInteraction.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoEnvironment.h>
#include <Inventor/nodes/SoInfo.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <vector>

std::string SceneBuilder::SB_DefaultRoot;

namespace {

std::string &dumpPath()
{
    static std::string path = SceneBuilder::defaultDumpPath;
    return path;
}

// Text of a corner given in whole arc-minutes, in the coordinate-pair form of GeoPoint.
std::string minutesText(int lonMinutes, int latMinutes)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d:%d:%d,%d:%d:%d", lonMinutes / 60, lonMinutes % 60, 0,
                  latMinutes / 60, latMinutes % 60, 0);
    return buf;
}

} // namespace

void SceneBuilder::init()
{
    const char *value = std::getenv("GIS_SB_ROOT");
    if (!value) {
        std::fputs("Cannot find GIS_SB_ROOT\n", stderr);
        std::exit(1);
    }
    SB_DefaultRoot = value;
}

void SceneBuilder::setDumpPath(const std::string &path)
{
    dumpPath() = path;
}

const std::string &SceneBuilder::getDumpPath()
{
    return dumpPath();
}

SceneBuilder::SceneBuilder(GeoPoint northWest, GeoPoint southEast, int size, int dump)
    : corner(northWest), tileSize(size), dumpScene(dump)
{
    // From the exact arc-second difference: degrees in single precision lose the last
    // minute of extents such as 10 minutes (70:50 to 71:00 gives 9.99998).
    widthMinutes =
        static_cast<int>((static_cast<long long>(northWest.longitude) - southEast.longitude) / 60);
    heightMinutes =
        static_cast<int>((static_cast<long long>(northWest.latitude) - southEast.latitude) / 60);
    build();
}

SceneBuilder::SceneBuilder(GeoPoint northWest, int size, int width, int height, int dump)
    : corner(northWest), tileSize(size), widthMinutes(width), heightMinutes(height), dumpScene(dump)
{
    build();
}

SceneBuilder::~SceneBuilder()
{
    if (root)
        root->unref();
}

SoSelection *SceneBuilder::takeRoot()
{
    SoSelection *r = root;
    root = nullptr;
    return r;
}

void SceneBuilder::putGISTag(SoGroup *group, const char *name, const char *text)
{
    auto *info = new SoInfo;
    info->setName(name);
    info->string.setValue(text);
    group->addChild(info);
}

void SceneBuilder::build()
{
    if (root)
        root->unref();
    // SoSelection belongs to the interaction classes, which SoDB::init() leaves out; the
    // viewer's toolkit initialises them, a builder without a viewer must do it itself.
    SoInteraction::init();
    root = new SoSelection;
    root->ref();

    if (std::getenv("GIS_FOG")) {
        auto *fog = new SoEnvironment;
        fog->fogType.setValue(SoEnvironment::FOG);
        fog->fogVisibility.setValue(6000.0f);
        fog->fogColor.setValue(0.3f, 0.4f, 0.6f);
        root->addChild(fog);
    }
    auto *hints = new SoShapeHints;
    hints->creaseAngle.setValue(3.1416f);
    root->addChild(hints);

    putGISTag(root, "GIS_Root", SB_DefaultRoot.c_str());
    putGISTag(root, "GIS_Origin", corner.fullString().c_str());
    const GeoPoint southEast(
        static_cast<std::int32_t>(corner.longitude - static_cast<long long>(widthMinutes) * 60),
        static_cast<std::int32_t>(corner.latitude - static_cast<long long>(heightMinutes) * 60), 0);
    const std::string bounds = corner.toString() + " " + southEast.toString();
    putGISTag(root, "GIS_Bounds", bounds.c_str());
    putGISTag(root, "GIS_Scale", SB_DefaultScale);
    putTextures();
    putTerrains();

    if (dumpScene)
        writeScene(getDumpPath());
}

void SceneBuilder::putTextures()
{
    putGISTag(root, "GIS_Texture", "MAP,Map (scale 1:250 000)");
    putGISTag(root, "GIS_Texture", "SAT,Satellite Image");
}

std::string SceneBuilder::terrainText(int lonMinutes, int latMinutes, int size)
{
    // The tag text is a file format: "%f" must not take a decimal comma from the locale.
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text.setf(std::ios::fixed);
    text.precision(6);
    text << minutesText(lonMinutes, latMinutes) << ' ' << size << ' ' << DEM_Quality << ' '
         << tileParam;
    return text.str();
}

void SceneBuilder::putTerrains()
{
    if (tileSize <= 0 || widthMinutes <= 0 || heightMinutes <= 0)
        return;
    const long columns = widthMinutes / tileSize;
    const long rows = heightMinutes / tileSize;
    if (columns * rows > maxTiles) {
        std::fprintf(stderr, "putterrains: %ld x %ld tiles are too many; no terrain\n", columns,
                     rows);
        return;
    }
    // Whole minutes from the arc-seconds: single-precision degrees would turn 71:10 into
    // 4269.9998 minutes and name the wrong tiles.
    const int lonMinutes = corner.longitude / 60;
    const int latMinutes = corner.latitude / 60;
    for (long i = 0; i < rows; ++i) {
        for (long j = 0; j < columns; ++j) {
            const auto lonM = static_cast<int>(lonMinutes - static_cast<long long>(j) * tileSize);
            const auto latM = static_cast<int>(latMinutes - static_cast<long long>(i) * tileSize);
            putGISTag(root, "GIS_Terrain", terrainText(lonM, latM, tileSize).c_str());
        }
    }
}

int SceneBuilder::writeScene(const std::string &path) const
{
    if (!root || path.empty())
        return 1;
    // A fixed name in a shared directory: create a private file and rename it over the
    // name, which replaces a planted link instead of writing through it.
    std::vector<char> tmpl(path.begin(), path.end());
    const char suffix[] = ".XXXXXX";
    tmpl.insert(tmpl.end(), suffix, suffix + sizeof suffix);
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        std::fprintf(stderr, "writescene: cannot create %s: %s\n", tmpl.data(),
                     std::strerror(errno));
        return 1;
    }
    FILE *file = ::fdopen(fd, "w");
    if (!file) {
        ::close(fd);
        ::unlink(tmpl.data());
        return 1;
    }
    {
        SoOutput out;
        out.setFilePointer(file);
        SoWriteAction writer(&out);
        writer.apply(root);
    }
    const bool written = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(tmpl.data(), path.c_str()) != 0) {
        std::fprintf(stderr, "writescene: cannot write %s: %s\n", path.c_str(),
                     std::strerror(errno));
        ::unlink(tmpl.data());
        return 1;
    }
    return 0;
}
