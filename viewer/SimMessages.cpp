// The viewer side of the simulation messages: what each report does to the simulated objects.
#include "protocol/SimMessages.h"

#include "viewer/SoXtWebViewer.h"
#include "viewer/loading/HeldNode.h"
#include "viewer/objects/SoActiveTranslation.h"
#include "viewer/objects/SoMovingObj.h"
#include "viewer/objects/SoStaticObj.h"

#include <Inventor/engines/SoInterpolateVec3f.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cmath>
#include <new>

namespace {

// Reported coordinates beyond this many arc-seconds (or not numbers) are not positions.
constexpr double MAX_ARC_SECONDS = 1.0e8;
// Longest motion segment accepted, in seconds; longer ones are cut to it.
constexpr double MAX_DURATION = 1.0e7;

// rint(value × scale) when it is a usable coordinate.
bool toWhole(double value, double scale, std::int32_t &out)
{
    const double v = std::rint(value * scale);
    if (!std::isfinite(v) || std::fabs(v) > MAX_ARC_SECONDS)
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// The reported point (arc-minutes; altitude in GeoPoint units) relative to the scene origin.
bool relativePoint(const SoXtWebViewer *v, double lon, double lat, double alt, GeoPoint &r)
{
    GeoPoint p;
    if (!toWhole(lon, 60.0, p.longitude) || !toWhole(lat, 60.0, p.latitude) ||
        !toWhole(alt, 1.0, p.altitude))
        return false;
    r = GeoPoint(v->sceneOriginLon - p.longitude, v->sceneOriginLat - p.latitude,
                 v->sceneOriginHeight + p.altitude);
    return true;
}

SbVec3f scenePosition(const SoXtWebViewer *v, const GeoPoint &r)
{
    return SbVec3f(static_cast<float>(r.longitude / 3600.0 * v->lonScale),
                   static_cast<float>(r.altitude / 100.0 * v->heightScale),
                   static_cast<float>(r.latitude / 3600.0 * v->latScale));
}

SoMovingObj *movingObject(SoXtWebViewer *v, const char *name)
{
    const auto found = v->movingObjects.find(name);
    return found != v->movingObjects.end() ? found->second : nullptr;
}

} // namespace

void msgNGRND::execute()
{
    if (!addressed || !valid)
        return;
    GeoPoint r;
    if (!relativePoint(viewer, report.values[0], report.values[1], 0.0, r))
        return;
    // Ground installations come without a height: they stand on the ground at their place,
    // wherever it lies above or below the origin.
    SbVec3f at = scenePosition(viewer, r);
    const bool loading = viewer->isLoadingTerrain();
    if (!loading && viewer->pointOnGround(at) == 0)
        return;
    SoTranslation *position = new SoTranslation;
    position->translation.setValue(at);
    SoStaticObj *obj =
        new SoStaticObj(report.name, position, static_cast<SoStaticObj::Type>(report.kind));
    // A refused object (name in use) is released here rather than left behind.
    obj->ref();
    const bool added = viewer->addStaticObj(obj) == 1;
    if (added && loading) {
        // Known at once, so that later messages find it; put on the ground once the terrain is
        // in, or taken away when there is no ground at its place.
        SoXtWebViewer *v = viewer;
        std::shared_ptr<SoStaticObj> held = holdNode(obj);
        v->whenTerrainReady([v, held, at]() {
            SbVec3f ground = at;
            const auto entry = v->staticObjects.find(held->name);
            if (entry == v->staticObjects.end() || entry->second != held.get())
                return;
            if (v->pointOnGround(ground) != 0) {
                held->position->translation.setValue(ground);
                return;
            }
            v->staticObjects.erase(entry);
            SoNode *root = v->getSceneGraph();
            if (root != nullptr && root->isOfType(SoGroup::getClassTypeId()))
                static_cast<SoGroup *>(root)->removeChild(held.get());
        });
    }
    obj->unref();
}

void msgNAIRB::execute()
{
    if (!addressed || !valid)
        return;
    SoActiveTranslation *motion = new (std::nothrow) SoActiveTranslation;
    if (motion == nullptr)
        return;
    motion->ref();
    if (motion->valid) {
        SoMovingObj *obj = new SoMovingObj(viewer, report.name, motion,
                                           static_cast<SoMovingObj::Class>(report.kind));
        obj->ref();
        viewer->addMovingObj(obj);
        obj->unref();
    }
    motion->unref();
}

void msgABUPD::execute()
{
    if (!addressed || !valid)
        return;
    SoMovingObj *obj = movingObject(viewer, report.name);
    GeoPoint r;
    if (obj == nullptr ||
        !relativePoint(viewer, report.values[0], report.values[1], report.values[2], r))
        return;
    const SbVec3f at = scenePosition(viewer, r);
    obj->update(static_cast<SoMovingObj::Class>(report.kind));
    obj->motion->rest();
    obj->motion->interpolator->input0.setValue(at);
    // The end point too: a later resume must not carry the object off to an old end point.
    obj->motion->interpolator->input1.setValue(at);
    obj->height = at[1];
}

void msgABMOVE::execute()
{
    if (!addressed || !valid)
        return;
    SoMovingObj *obj = movingObject(viewer, report.name);
    GeoPoint from, to;
    if (obj == nullptr || !relativePoint(viewer, report.values[0], report.values[1], 0.0, from) ||
        !relativePoint(viewer, report.values[2], report.values[3], 0.0, to))
        return;
    double duration = report.values[4];
    if (!(duration > 0.0))
        duration = 0.0;
    else if (duration > MAX_DURATION)
        duration = MAX_DURATION;
    obj->setMoveParams(from, to, static_cast<float>(duration));
}

void msgSHOW::execute()
{
    if (!addressed || !valid)
        return;
    if (SoMovingObj *obj = movingObject(viewer, report.name))
        obj->showShape();
}

void msgHIDE::execute()
{
    if (!addressed || !valid)
        return;
    if (SoMovingObj *obj = movingObject(viewer, report.name))
        obj->hideShape();
}

void msgPAUSE::execute()
{
    if (addressed)
        viewer->pauseMovObjs();
}

void msgRESUME::execute()
{
    if (addressed)
        viewer->resumeMovObjs();
}

void msgCSUPD::execute()
{
    if (!addressed || !valid)
        return;
    if (SoMovingObj *obj = movingObject(viewer, report.name))
        obj->update(static_cast<SoMovingObj::Class>(report.kind));
}

void msgFOLLOW::execute()
{
    if (addressed && valid && viewer->synchMode)
        viewer->followMovo(report.name);
}
