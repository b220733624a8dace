// Helpers of the viewer's weather display: its nodes in the scene, grid reads and placement.
#include "viewer/WeatherScene.h"

#include "viewer/SoXtWebViewer.h"

#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoGroup.h>

#include <cstddef>
#include <cstdio>

namespace weather {

namespace {

// Extent of the weather volume in scene units: width along X, depth along Z, height along Y.
struct Extent {
    float width, depth, height;
};

// Applies x = (origin − longitude) × lonScale and z = (origin − latitude) × latScale to the
// viewer's bounds, in degrees.
Extent volumeExtent(const SoXtWebViewer *v)
{
    // The origin is kept in arc-seconds; dividing by 3600 brings it to the degrees the bounds are
    // compared in.
    const double originLon = v->sceneOriginLon / 3600.0;
    const double originLat = v->sceneOriginLat / 3600.0;
    // Longitude grows westward, so the largest bound gives the smallest x: origin 100°, bounds
    // 99°..101° and lonScale 10 give westX −10, eastX 10 and width 20.
    const float westX = static_cast<float>((originLon - v->boundLonMax) * v->lonScale);
    const float eastX = static_cast<float>((originLon - v->boundLonMin) * v->lonScale);
    const float northZ = static_cast<float>((originLat - v->boundLatMax) * v->latScale);
    const float southZ = static_cast<float>((originLat - v->boundLatMin) * v->latScale);
    return {eastX - westX, southZ - northZ, static_cast<float>(v->volumeCeiling - v->volumeFloor)};
}

// length / n, or 0 for an axis without intervals (a grid too small to span it).
float per(float length, int n)
{
    return n > 0 ? length / static_cast<float>(n) : 0.0f;
}

} // namespace

SoGroup *sceneRoot(SoXtWebViewer *viewer)
{
    SoNode *root = viewer->getSceneGraph();
    if (root == nullptr || !root->isOfType(SoGroup::getClassTypeId()))
        return nullptr;
    return static_cast<SoGroup *>(root);
}

std::vector<SoNode *> findNodes(SoNode *root, const char *name, SoType type)
{
    std::vector<SoNode *> out;
    if (root == nullptr || name == nullptr || *name == '\0')
        return out;
    SoSearchAction search;
    search.setName(SbName(name));
    search.setInterest(SoSearchAction::ALL);
    // Searching all also enters children that traversal would skip, such as those of switches, so
    // hidden weather nodes are found too.
    search.setSearchingAll(TRUE);
    search.apply(root);
    const SoPathList &paths = search.getPaths();
    for (int i = 0; i < paths.getLength(); ++i) {
        SoNode *node = paths[i]->getTail();
        if (node->isOfType(type))
            out.push_back(node);
    }
    return out;
}

bool readGrid(SoXtWebViewer *viewer, int step, int var, std::vector<float> &grid)
{
    v5dstruct &file = viewer->weatherFile;
    if (var < 0 || var >= file.NumVars || var >= MaxVariables)
        return v5dReadGrid(&file, step, var, nullptr) != 0; // prints the reader's message
    // The buffer is sized by the larger of the variable's level count and the display's.
    int levels = file.NumLevels[var];
    if (viewer->levelCount > levels)
        levels = viewer->levelCount;
    if (levels < 1 || file.NumRows < 1 || file.NumColumns < 1)
        return false;
    // Prefilled with V5D_MISSING, which stays in every slot the reader leaves unwritten; for
    // example, 10 rows × 20 columns × 5 levels is 1000 floats.
    grid.assign(static_cast<std::size_t>(file.NumRows) * static_cast<std::size_t>(file.NumColumns) *
                    static_cast<std::size_t>(levels),
                V5D_MISSING);
    return v5dReadGrid(&file, step, var, grid.data()) != 0;
}

std::string displayLimitsViolation(const v5dstruct &file)
{
    char text[128];
    // Writes the reason into text only when value lies outside low..high, so text holds the first
    // failing check.
    auto outside = [&](const char *what, int value, int low, int high) {
        if (value >= low && value <= high)
            return false;
        std::snprintf(text, sizeof text, "%s %d outside %d..%d", what, value, low, high);
        return true;
    };
    if (outside("variable count", file.NumVars, 0, MaxVariables) ||
        outside("time step count", file.NumTimes, 0, MaxTimeSteps) ||
        outside("row count", file.NumRows, 1, MaxRows) ||
        outside("column count", file.NumColumns, 1, MaxColumns))
        return text;
    // Runs only after NumVars has passed its check, so i stays below MaxVariables; the variable
    // number is reported counting from 1.
    for (int i = 0; i < file.NumVars; ++i) {
        if (outside("level count", file.NumLevels[i], 1, MaxLevels)) {
            const std::string which = text;
            return which + " (variable " + std::to_string(i + 1) + ")";
        }
    }
    if (file.CompressMode != 1 && file.CompressMode != 2 && file.CompressMode != 4)
        return "bytes per value " + std::to_string(file.CompressMode) + " not 1, 2 or 4";
    return {};
}

Spacing sliceSpacing(const SoXtWebViewer *viewer)
{
    const Extent e = volumeExtent(viewer);
    // Keeping every second row and column halves the interval count, and the vertical spacing is
    // doubled; 9 columns give 4 intervals, and 1 column gives 0 intervals and spacing 0.
    return {per(e.width, viewer->columnCount / 2), per(2.0f * e.height, viewer->levelCount),
            per(e.depth, viewer->rowCount / 2)};
}

Spacing fullSpacing(const SoXtWebViewer *viewer)
{
    const Extent e = volumeExtent(viewer);
    // One interval per grid point along each axis: a width of 20 over 10 columns spaces points 2
    // apart.
    return {per(e.width, viewer->columnCount), per(e.height, viewer->levelCount),
            per(e.depth, viewer->rowCount)};
}

} // namespace weather
