// Generates the GIS scene of a map area in memory: fog, shape hints and the GIS tags.
#pragma once

#include "viewer/gis/GeoPoint.h"

#include <string>

class SoGroup;
class SoSelection;

// The generated graph is what a hand-written GIS scene file would give: an SoSelection root
// with optional fog (GIS_FOG), shape hints, "GIS_Root", "GIS_Origin", "GIS_Bounds",
// "GIS_Scale", two "GIS_Texture" layers and one "GIS_Terrain" per whole tile.
class SceneBuilder {
public:
    // Text of the "GIS_Root" tag: the value of GIS_SB_ROOT, read by init().
    static std::string SB_DefaultRoot;
    static constexpr const char *SB_DefaultScale = "12000 12000 5";
    static constexpr float DEM_Quality = 0.8f;
    // Written into every "GIS_Terrain" tag; carried, not used, by the viewer.
    static constexpr int tileParam = 512;
    static constexpr const char *defaultDumpPath = "/tmp/SB_scene.iv";
    // An area of more tiles than this (it comes from a 16-bit message) gets no terrain tags:
    // every tile costs a download and three meshes.
    static constexpr long maxTiles = 1024;

    // Reads GIS_SB_ROOT into SB_DefaultRoot; if it is not set, writes
    // "Cannot find GIS_SB_ROOT\n" to standard error and exits with status 1.
    static void init();
    // Where a builder with dumpScene set writes its scene; "/tmp/SB_scene.iv" by default.
    static void setDumpPath(const std::string &path);
    static const std::string &getDumpPath();

    // The area between two corners: extents in whole minutes, rounded toward zero from the
    // arc-second difference. Builds at once.
    SceneBuilder(GeoPoint northWest, GeoPoint southEast, int tileSize, int dumpScene);
    // The area of a new-world request: the corner (its altitude kept) and the extents in
    // arc-minutes. Builds at once.
    SceneBuilder(GeoPoint northWest, int tileSize, int widthMinutes, int heightMinutes,
                 int dumpScene);
    // Releases the root unless it was taken.
    ~SceneBuilder();
    SceneBuilder(const SceneBuilder &) = delete;
    SceneBuilder &operator=(const SceneBuilder &) = delete;

    // Hands over the root together with its one reference; the builder forgets it.
    SoSelection *takeRoot();
    SoSelection *getRoot() const { return root; }

    // Generates the graph into root (replacing any earlier one) and, with dumpScene set,
    // writes it to the dump path.
    void build();
    // Appends an SoInfo named `name` with `text` to group.
    static void putGISTag(SoGroup *group, const char *name, const char *text);
    void putTextures();
    void putTerrains();

    // The "GIS_Terrain" text of a tile whose north-west corner is at the given arc-minutes,
    // e.g. "71:0:0,42:30:0 15 0.800000 512" (independent of the locale).
    static std::string terrainText(int lonMinutes, int latMinutes, int tileSize);
    // Writes root as ASCII Inventor to path: into a fresh temporary file beside it, then
    // renamed over it, so that a link or a half-written file is never left at path.
    // 0 on success; 1 (with a line on standard error) on failure.
    int writeScene(const std::string &path) const;

    GeoPoint corner;
    SoSelection *root = nullptr;
    int tileSize = 0;
    int widthMinutes = 0;
    int heightMinutes = 0;
    int dumpScene = 0;
};
