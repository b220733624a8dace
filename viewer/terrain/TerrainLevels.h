// The three meshes of a terrain tile as plain lists, the choice of mesher and their errors.
#pragma once

#include <vector>

// One level of detail: vertices as grid positions and triangles as vertex indices, each
// triangle clockwise in the (row, column) plane, which faces up in the scene (x grows
// westward with the column, z southward with the row) and in OBJ files (x = N-1-column,
// y = N-1-row).
struct TerrainLevel {
    std::vector<int> rows, cols;
    std::vector<int> triangles; // three vertex indices per triangle
    int vertexCount() const { return static_cast<int>(rows.size()); }
    int triangleCount() const { return static_cast<int>(triangles.size() / 3); }
};

// How the terrain node meshes a tile.
struct TerrainMeshSettings {
    enum Mesher {
        // Greedy insertion into a Delaunay mesh until each level is within its bound.
        Greedy,
        // The drop-along-lines simplifier with Triangle, at quality x 1, x 3 and x 10.
        Simplifier
    };

    // Default bounds of levels 0, 1 and 2 in sample units (metres for elevation tiles).
    // 10 m for level 0 is about the relative height accuracy of 3-arc-second data: finer
    // bounds mostly chase noise (6 m needs 1.7 times the vertices) and cost frame and build
    // time. Each further level is 4 times coarser, which divides its vertices by about 5.
    static constexpr float defaultErrors[3] = {10.0f, 40.0f, 160.0f};

    Mesher mesher = Greedy;
    float errors[3] = {defaultErrors[0], defaultErrors[1], defaultErrors[2]};

    // Settings from GIS_TERRAIN_MESHER ("greedy" or "simplifier") and GIS_TERRAIN_ERROR
    // ("E0,E1,E2"); a missing variable keeps its default, a malformed one is reported on
    // the standard error stream and keeps its default as well.
    static TerrainMeshSettings fromEnvironment();
    // "E0,E1,E2": three finite numbers, none negative. Returns false (and leaves `out`)
    // otherwise.
    static bool parseErrors(const char *text, float out[3]);
    // "greedy" or "simplifier". Returns false (and leaves `out`) otherwise.
    static bool parseMesher(const char *text, Mesher &out);
    static const char *mesherName(Mesher m);
};

// Builds the three levels of an n x n grid with the greedy mesher: level 2 first, then
// refined to level 1 and level 0, each within errors[level] of every post. With
// `milliseconds`, stores the time each level added.
void buildGreedyLevels(const float *const *grid, int n, const float errors[3],
                       TerrainLevel levels[3], double *milliseconds = nullptr);
// Reorders a level for drawing without changing its surface: triangles grouped by the
// drawingBlockSide x drawingBlockSide block of posts of their first corner, vertices
// numbered in the order the triangles first use them (a vertex no triangle uses is
// dropped). Each triangle keeps its corners' order. The software renderer bins triangles
// by screen tile and shades vertices in batches: triangles in insertion order, scattered
// over the tile, made the greedy levels cost 1.5 times as much per triangle as the
// simplifier's (which Triangle emits in spatial order); 8 posts measured best (4 to 32
// tried).
constexpr int drawingBlockSide = 8;
void orderForDrawing(TerrainLevel &level, int n);
// Builds the three levels with the simplifier at the given thresholds and triangulates
// them; positions the simplifier writes more than once become one vertex. Needs
// SoDB::init() (the simplifier writes through an Inventor mesh writer). With
// `milliseconds`, stores each level's time.
void buildSimplifierLevels(float **grid, int n, const float thresholds[3], TerrainLevel levels[3],
                           double *milliseconds = nullptr);

// Vertical error of a level against every post of the grid.
struct MeshError {
    double max = 0.0;
    double rms = 0.0;
    long long uncovered = 0; // posts no triangle covers (0 for a whole tile)
};
MeshError measureMeshError(const float *const *grid, int n, const TerrainLevel &level);

// Level-of-detail switch distances (scene units, measured from the tile's centre) so that
// the next coarser level's error bound, seen from its nearest point on the tile, spans at
// most `pixels` pixels in a window `windowHeight` pixels high with a vertical field of view
// of `heightAngle` radians. `radius` is the largest distance of a tile point from the centre.
void switchDistances(const float errors[3], float heightDivisor, float radius, float windowHeight,
                     float heightAngle, float pixels, float out[2]);
