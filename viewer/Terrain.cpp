// The viewer's terrain: placing the tiles of a scene, and generated worlds for map areas.
#include "viewer/SoXtWebViewer.h"

#include "viewer/gis/SceneBuilder.h"
#include "viewer/terrain/SoChunk.h"

#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSelection.h>

#include <cmath>
#include <cstdint>

namespace {

// Tile heights beyond this (possible only with a tiny height scale) would overflow the integer
// camera limits; the ceiling rule multiplies by three.
constexpr float MAX_CEILING_BASE = 1.0e8f;
// How far the camera over new terrain looks down, in radians (30 degrees).
constexpr float VIEW_TILT = 0.5235988f;

void releaseTiles(std::vector<SoChunk *> *tiles)
{
    if (tiles == nullptr)
        return;
    for (SoChunk *c : *tiles)
        c->unref();
    delete tiles;
}

} // namespace

void SoXtWebViewer::releaseSceneTags()
{
    releaseTiles(chunks);
    chunks = new std::vector<SoChunk *>();
    v5dFileName.clear();
}

void SoXtWebViewer::setChunks(std::vector<SoChunk *> *tiles)
{
    // The tiles are held while they are listed: a layer switch after the scene that made them
    // has gone must not reach freed nodes.
    if (tiles == nullptr)
        tiles = new std::vector<SoChunk *>();
    for (SoChunk *c : *tiles)
        c->ref();
    releaseTiles(chunks);
    chunks = tiles;

    SoNode *root = getSceneGraph();
    SoGroup *group = root != nullptr && root->isOfType(SoGroup::getClassTypeId())
                         ? static_cast<SoGroup *>(root)
                         : nullptr;
    const std::string demDir = dataRoot + "/DEM/";
    for (SoChunk *c : *chunks) {
        const GeoPoint &corner = c->getCorner();
        const std::int64_t dLon = std::int64_t(sceneOriginLon) - corner.longitude;
        const std::int64_t dLat = std::int64_t(sceneOriginLat) - corner.latitude;
        const std::int64_t dH = std::int64_t(sceneOriginHeight) + corner.altitude;
        c->setTranslation(SbVec3f(static_cast<float>(dLon / 3600.0 * lonScale),
                                  static_cast<float>(dH / 100.0 * heightScale),
                                  static_cast<float>(dLat / 3600.0 * latScale)));
        c->setDEM(demDir, boundsGiven);
        float top = c->getMaxHeight();
        if (!std::isfinite(top))
            top = 0.0f;
        if (top > MAX_CEILING_BASE)
            top = MAX_CEILING_BASE;
        if (top > static_cast<float>(volumeCeiling))
            volumeCeiling = static_cast<int>(top);
        if (group != nullptr)
            group->addChild(c);
    }
    volumeFloor = volumeCeiling;
    if (static_cast<float>(volumeCeiling) < MINIMALMAXYCOORD)
        volumeCeiling = static_cast<int>(MINIMALMAXYCOORD);
    else
        volumeCeiling = 3 * volumeCeiling;
    viewTerrain();
}

void SoXtWebViewer::viewTerrain()
{
    SoNode *root = getSceneGraph();
    SoCamera *camera = getCamera();
    if (!boundsGiven || chunks->empty() || root == nullptr || camera == nullptr)
        return;
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::FIRST);
    search.apply(root);
    if (search.getPath() != nullptr)
        return;
    // The camera may not leave the limits: from the highest place allowed, tilted down far
    // enough that the terrain fills the view up to its northern edge.
    const float x = 0.5f * (static_cast<float>(boundXMin) + static_cast<float>(boundXMax));
    camera->position.setValue(x, static_cast<float>(volumeCeiling), static_cast<float>(boundZMax));
    camera->orientation.setValue(SbRotation(SbVec3f(1, 0, 0), -VIEW_TILT));
}

void SoXtWebViewer::buildNewWorld(unsigned short *area)
{
    SceneBuilder builder(GeoPoint(area[0] * 60, area[1] * 60, 0), 15, area[2], area[3], 0);
    SoSelection *scene = builder.takeRoot();
    if (setNewGraph(scene) == 0) {
        // Refused: the scene shown and its description stay as they were.
        scene->unref();
        return;
    }
    sceneKind = SCENE_WORLD;
    for (int i = 0; i < 4; ++i)
        worldArea[i] = area[i];
}
