// The triangulation entry: feeds grid positions to Triangle in memory and hands its
// triangles to the mesh writer.
#include "viewer/terrain/TriangleMain.h"

#include "viewer/terrain/OutFile.h"

extern "C" {
#include <triangle.h>
}

#include <cstdio>
#include <cstdlib>
#include <vector>

int trianglemain(int count, OutFile *out, int *rows, int *cols)
{
    if (count < 3) {
        std::fputs("Error:  Input must have at least three input points.\n", stdout);
        std::fflush(stdout);
        std::exit(1);
    }

    // Triangle recurses without end when every point coincides; such a set has no
    // triangles anyway.
    bool allSame = true;
    for (int k = 2; k <= count && allSame; ++k)
        allSame = rows[k] == rows[1] && cols[k] == cols[1];
    if (allSame)
        return 0;

    std::vector<REAL> points(2 * static_cast<std::size_t>(count));
    for (int k = 1; k <= count; ++k) {
        points[2 * static_cast<std::size_t>(k - 1)] = rows[k];
        points[2 * static_cast<std::size_t>(k - 1) + 1] = cols[k];
    }

    triangulateio in{};
    in.pointlist = points.data();
    in.numberofpoints = count;
    triangulateio result{};

    // Q: quiet. N, B, P: the points, boundary markers and hull edges are not wanted back.
    // Everything else stays at the defaults: plain Delaunay, divide and conquer, exact
    // arithmetic, points numbered from 1.
    char switches[] = "QNBP";
    triangulate(switches, &in, &result, nullptr);

    // Triangle lists corners counterclockwise; reversed they are clockwise in (row, column),
    // which is counterclockwise seen from above in the scene (x grows westward with the
    // column, z southward with the row).
    const int *corners = result.trianglelist;
    for (int t = 0; t < result.numberoftriangles; ++t, corners += 3)
        out->writeFace(corners[0] - 1, corners[2] - 1, corners[1] - 1);

    trifree(result.trianglelist);
    trifree(result.pointmarkerlist);
    trifree(result.segmentlist);
    trifree(result.segmentmarkerlist);
    return 0;
}
