// The viewer side of the viewer messages 0 to 7: payloads taken from the viewer and execution.
#include "protocol/msgCAMP.h"
#include "protocol/msgDRAG.h"
#include "protocol/msgNURL.h"
#include "protocol/msgNWRL.h"
#include "protocol/msgQSYNC.h"
#include "protocol/msgSLAY.h"
#include "protocol/msgSYNCI.h"
#include "protocol/msgSYNCR.h"
#include "viewer/SoXtWebViewer.h"

#include <Inventor/SbRotation.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/nodes/SoCamera.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Angle in radians between a view direction and the upward vertical.
float angleToVertical(const SbVec3f &direction)
{
    const double len = direction.length();
    // A zero vector has no direction, so it counts as vertical instead of being divided by.
    if (len == 0.0)
        return 0.0f;
    // The cosine is the upward component over the length. Rounding can push it just past ±1, where
    // acos would give NaN, hence the clamp. For example, (0,0,-1) gives 0 and so π/2, and looking
    // straight down gives π.
    double c = direction[1] / len;
    c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
    return static_cast<float>(std::acos(c));
}

} // namespace

// --- 0: camera ---

int msgCAMP::set(const void *)
{
    // Without a camera the fields keep their previous values and 0 is still returned.
    const SoCamera *camera = viewer->getCamera();
    if (camera == nullptr)
        return 0;
    const SbVec3f p = camera->position.getValue();
    for (int i = 0; i < 3; ++i)
        position[i] = p[i];
    camera->orientation.getValue().getValue(orientation[0], orientation[1], orientation[2],
                                            orientation[3]);
    return 0;
}

int msgCAMP::write(const Stream &stream)
{
    set(nullptr);
    // The fields are refreshed from the camera just before encoding. The position takes bytes 0 to
    // 11 and the four rotation values take bytes 12 to 27.
    unsigned char buf[CAMP_LENGTH];
    for (int i = 0; i < 3; ++i)
        wire::putF32(buf + 4 * i, position[i]);
    for (int i = 0; i < 4; ++i)
        wire::putF32(buf + 12 + 4 * i, orientation[i]);
    return sendFrame(stream, buf, CAMP_LENGTH);
}

void msgCAMP::execute()
{
    SoXtWebViewer *v = viewer;
    // The message is ignored while synchMode is 0 or while followed is set.
    if (v->synchMode == 0 || v->followed != nullptr)
        return;
    SoCamera *camera = v->getCamera();
    if (camera == nullptr)
        return;
    // A camera that is not a finite position and a non-zero rotation cannot be shown.
    double norm = 0;
    // Every value is checked before any is used, so a single NaN or infinity leaves the camera
    // untouched; norm sums the squared rotation components.
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(orientation[i]))
            return;
        norm += double(orientation[i]) * orientation[i];
    }
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(position[i]))
            return;
    if (norm == 0.0)
        return;

    SbVec3f p(position[0], position[1], position[2]);
    const SbRotation q(orientation[0], orientation[1], orientation[2], orientation[3]);
    // An addressed camera message is copied exactly.
    if (addressed) {
        camera->position.setValue(p);
        camera->orientation.setValue(q);
        return;
    }
    const SbVec3f c = camera->position.getValue();
    const SbRotation r = camera->orientation.getValue();
    // The pose from before the change is recorded in ownPosition and ownOrientation.
    for (int i = 0; i < 3; ++i)
        ownPosition[i] = c[i];
    r.getValue(ownOrientation[0], ownOrientation[1], ownOrientation[2], ownOrientation[3]);

    // Otherwise this viewer keeps its own height and takes the received orientation. It then
    // passes tiltCamera the difference between how far the received and the previous view
    // directions lie from the upward vertical. For example, a received view 45° below horizontal
    // (3π/4) against a previous horizontal view (π/2) gives π/4.
    p[1] = c[1];
    const SbVec3f defaultOrient(0, 0, -1);
    SbVec3f newOrient, oldOrient;
    q.multVec(defaultOrient, newOrient);
    r.multVec(defaultOrient, oldOrient);
    const float newAngle = angleToVertical(newOrient);
    const float oldAngle = angleToVertical(oldOrient);
    camera->position.setValue(p);
    camera->orientation.setValue(q);
    v->tiltCamera(newAngle - oldAngle);
}

// --- 1: new URL ---

int msgNURL::write(const Stream &stream)
{
    const SbString &current = viewer->currentURL;
    // The URL bytes are sent without a terminating NUL; the length carries the size.
    return sendFrame(stream, current.getString(), current.getLength());
}

void msgNURL::execute()
{
    if (addressed && url != nullptr)
        viewer->loadNewGraph(url);
    // url is freed whether or not it was loaded, and it is nulled so that a second execute neither
    // loads nor frees it again.
    delete[] url;
    url = nullptr;
}

// --- 2: texture layer ---

int msgSLAY::write(const Stream &stream)
{
    const unsigned char b = viewer->currentLayer;
    return sendFrame(stream, &b, 1);
}

void msgSLAY::execute()
{
    if (addressed)
        viewer->switchLayerTo(layer);
}

// --- 3: new world ---

int msgNWRL::write(const Stream &stream)
{
    unsigned char buf[NWRL_LENGTH];
    // Four 16-bit values, at offsets 0, 2, 4 and 6.
    for (int i = 0; i < 4; ++i)
        wire::putU16(buf + 2 * i, viewer->worldArea[i]);
    return sendFrame(stream, buf, NWRL_LENGTH);
}

void msgNWRL::execute()
{
    if (addressed)
        viewer->buildNewWorld(area);
}

// --- 4: state request ---

void msgSYNCR::execute()
{
    if (addressed)
        viewer->sendSynchro(target);
}

// --- 5: state ---

int msgSYNCI::write(const Stream &stream)
{
    std::vector<unsigned char> payload;
    // Layout: the layer byte, the kind byte, then the area for a world, the URL followed by a NUL
    // for a URL, and nothing more otherwise. A URL "a.wrl" gives 1 + 1 + 5 + 1 = 8 bytes.
    payload.push_back(viewer->currentLayer);
    if (viewer->sceneKind == SCENE_WORLD) {
        payload.push_back(SYNC_KIND_WORLD);
        unsigned char area[NWRL_LENGTH];
        for (int i = 0; i < 4; ++i)
            wire::putU16(area + 2 * i, viewer->worldArea[i]);
        payload.insert(payload.end(), area, area + NWRL_LENGTH);
    } else if (viewer->sceneKind == SCENE_URL) {
        payload.push_back(SYNC_KIND_URL);
        const SbString &current = viewer->currentURL;
        payload.insert(payload.end(), current.getString(),
                       current.getString() + current.getLength());
        payload.push_back('\0');
    } else {
        payload.push_back(SYNC_KIND_NONE);
    }
    return sendFrame(stream, payload.data(), static_cast<int>(payload.size()));
}

void msgSYNCI::execute()
{
    StateReport state;
    // Only the first decodable state report while firstSynch is 1 is applied. The graph is loaded
    // before the world and the layer are set, and the block is released in every case.
    if (addressed && firstSynch == 1 && block != nullptr &&
        decodeState(reinterpret_cast<const unsigned char *>(block->rd_ptr()), block->length(),
                    state)) {
        if (state.kind == SYNC_KIND_URL)
            viewer->loadNewGraph(state.url.c_str());
        if (state.hasArea)
            viewer->buildNewWorld(state.area);
        if (state.layer != -1)
            viewer->switchLayerTo(state.layer);
        firstSynch = 0;
    }
    release();
}

// --- 6: quick synchronisation ---

int msgQSYNC::write(const Stream &stream)
{
    sender = viewer->vID;
    return sendFrame(stream, &sender, 1);
}

void msgQSYNC::execute()
{
    if (addressed)
        viewer->sendQuickSynchro();
}

// --- 7: dragger ---

void msgDRAG::execute()
{
    if (!addressed)
        return;
    char name[32];
    // The name follows the "dragger_<n>" pattern that announceDragger parses; only the x
    // translation is carried.
    std::snprintf(name, sizeof name, "dragger_%d", index);
    SoNode *node = SoNode::getByName(name);
    if (node == nullptr || !node->isOfType(SoTranslate1Dragger::getClassTypeId()))
        return;
    static_cast<SoTranslate1Dragger *>(node)->translation.setValue(x, 0, 0);
}
