// The viewer's terrain: placing the tiles of a scene, and generated worlds for map areas.
#include "viewer/SoXtWebViewer.h"

#include "viewer/gis/SceneBuilder.h"
#include "viewer/terrain/SoChunk.h"
#include "viewer/terrain/TerrainLoader.h"

#include <Inventor/Xt/SoXt.h>

#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSelection.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>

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
    // A load still under way belongs to the old scene: its tiles and what waited for them go.
    if (terrainLoader != nullptr)
        terrainLoader->cancel();
    terrainLoading = false;
    cameraProvisional = false;
    afterTerrain.clear();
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
    for (SoChunk *c : *chunks) {
        const GeoPoint &corner = c->getCorner();
        const std::int64_t dLon = std::int64_t(sceneOriginLon) - corner.longitude;
        const std::int64_t dLat = std::int64_t(sceneOriginLat) - corner.latitude;
        const std::int64_t dH = std::int64_t(sceneOriginHeight) + corner.altitude;
        c->setTranslation(SbVec3f(static_cast<float>(dLon / 3600.0 * lonScale),
                                  static_cast<float>(dH / 100.0 * heightScale),
                                  static_cast<float>(dLat / 3600.0 * latScale)));
        if (group != nullptr)
            group->addChild(c);
    }

    const std::string demDir = dataRoot + "/DEM/";
    XtAppContext app = SoXt::getAppContext();
    if (!boundsGiven || chunks->empty() || app == nullptr) {
        // Nothing to fetch (flat squares), or no event loop to fetch from.
        for (SoChunk *c : *chunks)
            c->setDEM(demDir, boundsGiven);
        terrainLoaded();
        return;
    }
    if (terrainLoader == nullptr) {
        // The loop's own thread builds the nodes; the rest of the cores decode and mesh.
        const unsigned cores = std::thread::hardware_concurrency();
        terrainLoader = new TerrainLoader(app, cores > 2 ? std::min(4, int(cores) - 1) : 1);
    }
    terrainLoading = true;
    // Over the terrain at the lowest ceiling until its heights are known.
    volumeCeiling = static_cast<int>(MINIMALMAXYCOORD);
    viewTerrain();
    cameraProvisional = readCamera(provisionalCamera);
    loadProgress.buildsStarted(static_cast<int>(chunks->size()));
    terrainLoader->load(
        *chunks, demDir, [this](SoChunk *) { loadProgress.buildEnded(); },
        [this]() { terrainLoaded(); });
}

void SoXtWebViewer::terrainLoaded()
{
    volumeCeiling = -1000000;
    for (SoChunk *c : *chunks) {
        float top = c->getMaxHeight();
        if (!std::isfinite(top))
            top = 0.0f;
        if (top > MAX_CEILING_BASE)
            top = MAX_CEILING_BASE;
        if (top > static_cast<float>(volumeCeiling))
            volumeCeiling = static_cast<int>(top);
    }
    volumeFloor = volumeCeiling;
    if (static_cast<float>(volumeCeiling) < MINIMALMAXYCOORD)
        volumeCeiling = static_cast<int>(MINIMALMAXYCOORD);
    else
        volumeCeiling = 3 * volumeCeiling;

    const bool wasLoading = terrainLoading;
    terrainLoading = false;
    float now[7];
    // The camera put over the loading terrain goes where it would have gone; a camera moved
    // since (by the user or the master) stays, within the limits.
    if (!wasLoading || (cameraProvisional && readCamera(now) &&
                        std::memcmp(now, provisionalCamera, sizeof now) == 0))
        viewTerrain();
    cameraProvisional = false;
    clampCamera();
    if (!wasLoading)
        return;

    std::vector<std::function<void()>> waiting;
    waiting.swap(afterTerrain);
    const int saved = localChange;
    localChange = 0;
    for (std::function<void()> &action : waiting) {
        action();
        // An action may have replaced the scene (and so started another load).
        if (terrainLoading)
            break;
    }
    localChange = saved;
    scheduleRedraw();
}

void SoXtWebViewer::whenTerrainReady(std::function<void()> action)
{
    if (terrainLoading)
        afterTerrain.push_back(std::move(action));
    else
        action();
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
