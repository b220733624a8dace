// Marching cubes that emits polygons per cube, vertex normals and one long triangle strip.
#pragma once

#include <vector>

// Case table: rows 0..255 by cube code, rows 256..315 alternatives for ambiguous codes. A row:
// class, polygon count, polygon sizes (4 bits each, first polygon lowest), cut-edge mask (bit
// e-1 for edge e), then the edge numbers (1..12) of all polygons in order.
struct McTables {
    int pol_edges[316][16];
    int sp_cases[256]; // alternative row of an ambiguous code, 0 for none
    int case_E9[8][6]; // class 233 codes: three (face, offset) pairs each
};

// The tables, built on first use.
const McTables &mcTables();

// Zig-zag orders of polygons of 3..6 vertices from each start vertex; ITAB the reverse turn.
// The block of size n starts at STAB[n - 3]; start s occupies n entries from there + s * n.
extern const int NTAB[86];
extern const int ITAB[86];
extern const int STAB[4];

// Grid values at or above this are missing.
constexpr float MC_MISSING = 1.0e30f;

// The polygons of one extraction, in grid-index units (before scaling and strips).
struct McPolygons {
    std::vector<float> vx, vy, vz; // vertex positions
    std::vector<int> size;         // vertices of each polygon (3..6)
    std::vector<int> vertex;       // 6 slots per polygon
};

// Classifies the grid and generates shared vertices and polygons (steps 1-4 of main_march).
// Returns false when nothing is produced. Value (x, y, z) is grid[y + ydim * (x + xdim * z)].
bool mcPolygonise(const float *grid, int xdim, int ydim, int zdim, float level, int maxVertices,
                  McPolygons &out);

// Extracts the surface where grid crosses level. Outputs vertices (VX..VZ, scaled, VZ lifted by
// lowLevel before scaling), unit vertex normals (NX..NZ) and one triangle strip in indices
// (at most maxIndices copied; numIndices is the full length). All outputs are 0 when nothing
// is produced (degenerate grid or scales, no crossing, no memory).
void main_march(const float *grid, int xdim, int ydim, int zdim, int lowLevel, float level,
                float xScale, float yScale, float zScale, int maxVertices, float VX[], float VY[],
                float VZ[], float NX[], float NY[], float NZ[], int maxIndices, int indices[],
                int *numVertices, int *numIndices, int *numPolygons, int *numTriangles);

// main_march with every argument by reference and lowLevel 0.
void marchcube_(const float *grid, const int *xdim, const int *ydim, const int *zdim,
                const float *level, const float *xScale, const float *yScale, const float *zScale,
                const int *maxVertices, float VX[], float VY[], float VZ[], float NX[], float NY[],
                float NZ[], const int *maxIndices, int indices[], int *numVertices, int *numIndices,
                int *numPolygons, int *numTriangles);

// The module's allocation wrappers: null when out of memory; xfree ignores null.
void *xalloc(unsigned long bytes);
void xfree(void *pointer);
