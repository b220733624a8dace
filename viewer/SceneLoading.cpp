// Scene loading and scene-graph management of the viewer component.
#include "viewer/SoXtWebViewer.h"

#include "protocol/msgNURL.h"
#include "protocol/msgSLAY.h"
#include "viewer/gis/Area.h"
#include "viewer/gis/StringRepos.h"
#include "viewer/gis/TagParser.h"
#include "viewer/net/URL.h"
#include "viewer/objects/SoMovingObj.h"
#include "viewer/objects/SoStaticObj.h"
#include "viewer/terrain/SoChunk.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/lists/SoPickedPointList.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoWWWInline.h>
#include <Inventor/sensors/SoFieldSensor.h>

#include <algorithm>
#include <cmath>
#include <cstring>

int SoXtWebViewer::loadNewGraph(const char *url)
{
    // Kept so that a failed load leaves the viewer on the URL of the scene it still shows.
    const SbString previous = currentURL;
    // Set before loading because relative texture and inline names in the new scene are resolved
    // against currentURL (see addTex and fetchInlineCB).
    currentURL = url;
    // Only a master announces, and only a change made here: localChange is 0 while handle_input
    // runs the messages received from others.
    if (contrStatus == CS_MASTER && localChange == 1)
        protocol.sendMsg(MSG_NURL);
    SoSeparator *scene = loadScene(url);
    if (scene == nullptr) {
        currentURL = previous;
        return 0;
    }
    sceneKind = SCENE_URL;
    return setNewGraph(scene);
}

// Returns the scene with one reference added, so the caller owns it and must unref or hand it on;
// null when reading failed, after an error dialog has been shown.
SoSeparator *SoXtWebViewer::loadScene(const char *url)
{
    SoSeparator *scene = nullptr;
    if (URL::isFileURL(url))
        scene = readFromFile(url);
    else
        scene = readOverNet(url);
    if (scene != nullptr)
        scene->ref();
    return scene;
}

SoSeparator *SoXtWebViewer::readFromFile(const char *url)
{
    // Strips the file prefix. A URL that is nothing but the prefix leaves an empty path and is
    // refused.
    const char *path = url + std::strlen(URL::FILE_PREFIX);
    if (*path == '\0') {
        SoXt::createSimpleErrorDialog(getWidget(), "Reading File Error", "Invalid URL", url);
        return nullptr;
    }
    SoInput in;
    if (!in.openFile(path)) {
        SoXt::createSimpleErrorDialog(getWidget(), "File Error", "File not found", url);
        return nullptr;
    }
    return makeScene(in);
}

SoSeparator *SoXtWebViewer::makeScene(SoInput &in)
{
    // readAll puts every top-level node of the input under one separator, or returns null when the
    // input does not parse.
    SoSeparator *scene = SoDB::readAll(&in);
    if (scene == nullptr)
        SoXt::createSimpleErrorDialog(getWidget(), "Scene Making Error", "Invalid data format");
    return scene;
}

int SoXtWebViewer::setNewGraph(SoSeparator *scene)
{
    SoNode *oldRoot = getSceneGraph();
    // A root that is missing or not a separator refuses the new graph and returns 0.
    if (oldRoot == nullptr || !oldRoot->isOfType(SoSeparator::getClassTypeId()))
        return 0;

    {
        // Scoped so the repository of texture names seen during redirection is gone before the
        // graph swap.
        StringRep seen(scene->getNumChildren());
        addTex(scene, seen);
    }
    // Releases the draggers watched in the old graph before it goes away.
    cleanupSceneGraph();
    setSceneGraph(scene);
    // Drops the reference the viewer held on the old root since it was loaded; the new scene keeps
    // the one loadScene took.
    oldRoot->unref();

    SoCamera *camera = getCamera();
    // With automatic clipping off (set by GIS_CLIPPING), a new camera gets the configured near and
    // far distances.
    if (!isAutoClipping() && camera != nullptr) {
        camera->nearDistance = nearDistance;
        camera->farDistance = farDistance;
    }
    cleanupBounds();
    cleanup();
    // A new graph starts with no weather variables and no animation running.
    varCount = 0;
    animating = 0;
    // The old tiles went with the old graph; the tags bring the new ones.
    releaseSceneTags();
    TagParser(*this).parse();
    // Last, so the pick callback goes onto the new root; it warns and does nothing unless that
    // root is an SoSelection.
    enablePick();
    return 1;
}

void SoXtWebViewer::addTex(SoGroup *group, StringRep &seen)
{
    // Textures of a local scene are local files; all others come over HTTP.
    const auto fetch = [](const std::string &url, std::string &body) {
        if (URL::isFileURL(url.c_str()))
            return TextureRedirector::fetchFile(url, body);
        return fetchOverNet(url, body);
    };
    // Texture names are resolved against the scene's URL. The lambda only reports a failure in a
    // dialog.
    TextureRedirector redirector(currentURL.getString(), viewerenv::textureDirectory(), fetch,
                                 [this]() {
                                     SoXt::createSimpleErrorDialog(getWidget(), "Texture Error",
                                                                   "I don't know what's wrong");
                                 });
    redirector.addTex(group, seen);
}

char *SoXtWebViewer::makeFullURL(const char *base, const char *relative)
{
    return TextureRedirector::makeFullURL(base, relative);
}

void SoXtWebViewer::fetchInlineCB(const SbString &url, void *data, SoWWWInline *node)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    const char *name = url.getString();
    const char *full = name;
    // Relative inline names are joined to the current scene's URL; makeFullURL may return null,
    // which is reported like a failed load.
    if (!URL::isHttpURL(name) && !URL::isFileURL(name))
        full = makeFullURL(v->currentURL.getString(), name);
    SoSeparator *scene = full != nullptr ? v->loadScene(full) : nullptr;
    if (scene == nullptr) {
        SoXt::createSimpleErrorDialog(v->getWidget(), "Fetching Inline Error",
                                      "Cannot create inline node");
        return;
    }
    // The inline node keeps the scene, so the reference from loadScene is dropped right after.
    node->setChildData(scene);
    scene->unref();
}

void SoXtWebViewer::switchLayerTo(int index)
{
    // Out-of-range indices, or no layer keys, change nothing and send nothing.
    if (index < 0 || layerKeys == nullptr || static_cast<std::size_t>(index) >= layerKeys->size())
        return;
    currentLayer = static_cast<unsigned char>(index);
    if (contrStatus == CS_MASTER && localChange == 1)
        protocol.sendMsg(MSG_SLAY);
    // For example, dataRoot "/data" and key "relief" give "/data/Textures/relief/", which every
    // tile switches to.
    const std::string texDir = dataRoot + "/Textures/" + (*layerKeys)[currentLayer] + "/";
    loadProgress.setLayer((*layerKeys)[currentLayer]);
    for (SoChunk *chunk : *chunks)
        chunk->switchTexTo(texDir);
}

void SoXtWebViewer::recalculateBounds(GeoPoint corner, int size)
{
    // The corner is in arc-seconds and size in arc-minutes (size × 60 / 3600 degrees). The tile
    // reaches from the corner down by size in both directions, so the corner widens only the
    // maxima.
    const float lonDeg = static_cast<float>(corner.longitude / 3600.0);
    const float latDeg = static_cast<float>(corner.latitude / 3600.0);
    const float sizeDeg = static_cast<float>(size * 60 / 3600.0);
    if (lonDeg > boundLonMax)
        boundLonMax = lonDeg;
    if (latDeg > boundLatMax)
        boundLatMax = latDeg;
    if (lonDeg - sizeDeg < boundLonMin)
        boundLonMin = lonDeg - sizeDeg;
    if (latDeg - sizeDeg < boundLatMin)
        boundLatMin = latDeg - sizeDeg;

    const float originLon = static_cast<float>(sceneOriginLon / 3600.0);
    const float originLat = static_cast<float>(sceneOriginLat / 3600.0);
    // Scene x grows as longitude falls, so the x minimum comes from the longitude maximum. Each
    // edge is pulled 0.05° inward. With origin 16°, lonScale 1000 and a tile at 14.5°–15°: XMin =
    // (16−15+0.05)·1000 = 1050, XMax = (16−14.5−0.05)·1000 = 1450.
    boundXMin = static_cast<int>((originLon - boundLonMax + 0.05) * lonScale);
    boundXMax = static_cast<int>((originLon - boundLonMin - 0.05) * lonScale);
    boundZMax = static_cast<int>((originLat - boundLatMin - 0.05) * latScale);
    boundZMin = static_cast<int>((originLat - boundLatMax + 0.05) * latScale);
}

void SoXtWebViewer::cleanupBounds()
{
    // Extreme starting values, so the first recalculateBounds call takes its tile's edges
    // outright.
    boundLonMax = boundLatMax = -1.0e30f;
    boundLonMin = boundLatMin = 1.0e30f;
    boundXMin = boundZMin = volumeCeiling = -1000000;
    boundXMax = boundZMax = volumeFloor = 1000000;
    // While 0, clampCamera leaves the camera where it is.
    boundsGiven = 0;
}

void SoXtWebViewer::watchDragger(SoTranslate1Dragger *dragger)
{
    // The reference keeps the dragger alive for as long as the motion callback points at this
    // viewer, until cleanupSceneGraph releases both.
    dragger->ref();
    dragger->addMotionCallback(draggerMovedCB, this);
    watchedDraggers.push_back(dragger);
}

void SoXtWebViewer::cleanupSceneGraph()
{
    for (SoTranslate1Dragger *dragger : watchedDraggers) {
        dragger->removeMotionCallback(draggerMovedCB, this);
        dragger->unref();
    }
    watchedDraggers.clear();
}

void SoXtWebViewer::cleanup()
{
    // The areas are owned here and deleted. The object maps are only emptied.
    for (Area *a : areas)
        delete a;
    areas.clear();
    staticObjects.clear();
    movingObjects.clear();
    delete followSensor;
    followSensor = nullptr;
    if (followed != nullptr) {
        // Following had switched automatic redraw off; the new scene must draw as usual.
        followed = nullptr;
        setAutoRedraw(TRUE);
    }
    cleanupBounds();
    resetMovoList();
}

int SoXtWebViewer::pointOnSurface(SbVec3f &point)
{
    SoNode *root = getSceneGraph();
    if (root == nullptr)
        return 0;
    // Without near and far limits the pick is a whole line, so surfaces above the point are
    // hit too: take the nearest hit at or below it.
    SoRayPickAction pick(getViewportRegion());
    // Straight down from the point. For example, point y 50 with hits at 80, 30 and 10 yields 30.
    pick.setRay(point, SbVec3f(0, -1, 0));
    pick.setPickAll(TRUE);
    pick.apply(root);
    const SoPickedPointList &hits = pick.getPickedPointList();
    bool found = false;
    SbVec3f best;
    for (int i = 0; i < hits.getLength(); ++i) {
        const SbVec3f p = hits[i]->getPoint();
        if (p[1] <= point[1] && (!found || p[1] > best[1])) {
            best = p;
            found = true;
        }
    }
    if (!found)
        return 0;
    point = best;
    return 1;
}

bool SoXtWebViewer::isGround(const SoPath *path) const
{
    // With no tiles loaded, any surface that is not a simulated object counts as ground; with
    // tiles, the path must pass through a chunk.
    const bool tiled = chunks != nullptr && !chunks->empty();
    bool onTile = false;
    for (int i = 0; i < path->getLength(); ++i) {
        SoNode *node = path->getNode(i);
        if (node->isOfType(SoChunk::getClassTypeId()))
            onTile = true;
        // The simulated objects stand on the ground or fly over it; they are never the ground.
        for (const auto &entry : staticObjects)
            if (node == entry.second)
                return false;
        for (const auto &entry : movingObjects)
            if (node == entry.second)
                return false;
    }
    return !tiled || onTile;
}

int SoXtWebViewer::pointOnGround(SbVec3f &point)
{
    SoNode *root = getSceneGraph();
    if (root == nullptr)
        return 0;
    // The ground may lie anywhere above or below the height a place comes with (a ground object
    // comes with none, a tagged object with the origin's): probe from above everything.
    SoGetBoundingBoxAction bounds(getViewportRegion());
    bounds.apply(root);
    const SbBox3f box = bounds.getBoundingBox();
    if (box.isEmpty())
        return 0;
    const float top = box.getMax()[1];
    // Starts above both the scene's top and the point, with a margin of 1 plus 0.1% of the top.
    // For example, top 200 and point y 0 give a start of 201.2.
    SbVec3f start(point[0], std::max(top, point[1]) + 1.0f + std::fabs(top) * 1.0e-3f, point[2]);
    SoRayPickAction pick(getViewportRegion());
    pick.setRay(start, SbVec3f(0, -1, 0));
    pick.setPickAll(TRUE);
    pick.apply(root);
    // The hits come nearest first, that is from the top down.
    const SoPickedPointList &hits = pick.getPickedPointList();
    for (int i = 0; i < hits.getLength(); ++i) {
        // Surfaces that are not ground, such as objects standing on it, are passed over, so the
        // first one kept is the topmost ground.
        if (!isGround(hits[i]->getPath()))
            continue;
        point = hits[i]->getPoint();
        return 1;
    }
    return 0;
}
