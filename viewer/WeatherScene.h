// Helpers of the viewer's weather display: its nodes in the scene, grid reads and placement.
#pragma once

#include <Inventor/SoType.h>

#include <string>
#include <vector>

class SoGroup;
class SoNode;
class SoXtWebViewer;
struct v5dstruct;

namespace weather {

// Scene distance between neighbouring grid points of one display.
struct Spacing {
    float x, y, z;
};

// The viewer's scene root, under which every weather node hangs; null when it is no group.
SoGroup *sceneRoot(SoXtWebViewer *viewer);
// Every node under root with that name and of that type (or a type derived from it).
std::vector<SoNode *> findNodes(SoNode *root, const char *name, SoType type);
// Reads grid (step, var) of the viewer's weather file into grid, sized for the display's
// level count or the variable's own, whichever is larger (levels the variable lacks are
// missing values). False, after the reader's message, when the grid cannot be read.
bool readGrid(SoXtWebViewer *viewer, int step, int var, std::vector<float> &grid);
// Why the display cannot show a file's grids (a count or size beyond its own tables and
// buffers), or an empty text when every count fits. Checked before anything is allocated or
// looped over, because the reader accepts some headers whose counts it merely reports.
std::string displayLimitsViolation(const v5dstruct &file);
// Spacings of the slice, which keeps every second row and column.
Spacing sliceSpacing(const SoXtWebViewer *viewer);
// Spacings of the isosurfaces and the wind arrows (every grid point).
Spacing fullSpacing(const SoXtWebViewer *viewer);

} // namespace weather
