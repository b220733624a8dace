// Error-bounded terrain meshing against greedy insertion and the bare triangulation.
#pragma once

// Heap accounting of the benchmark process (bytes in use now, and the peak since reset).
extern long long heapInUse;
extern long long heapPeak;

// Prints the level tables, the triangle counts against plain greedy insertion at several
// bounds, build times against the bare Triangle call on the full grid and peak memory, for
// the real tile at `realTile` and the fractal tile.
void runMesherBench(const char *realTile);

// Prints the frame time over a 3 x 2 block of tiles for both meshers (needs a display).
void runFrameBench();
