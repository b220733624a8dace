// The triangulation entry: plain Delaunay triangulation of chosen grid positions.
#pragma once

class OutFile;

// Triangulates the points k = 1 .. count at (rows[k], cols[k]) (index 0 of both arrays is
// unused) and calls out->writeFace(a, b, c) once per triangle with the 0-based point
// indices in clockwise order in the (row, column) plane, so that faces point up in the
// scene. Duplicate points are ignored by the triangulation but keep their numbers.
// Fewer than three points: "Error:  Input must have at least three input points.\n" on
// the standard output and exit status 1. Points that all coincide give no triangles.
// Returns 0.
int trianglemain(int count, OutFile *out, int *rows, int *cols);
