// Movable plane through the weather volume: handles, clamped moves and their announcement.
#include "viewer/weather/SoPlaneable.h"

#include "viewer/weather/WeatherViewerLink.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoRotation.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cmath>

SO_NODE_ABSTRACT_SOURCE(SoPlaneable);

void SoPlaneable::initClass()
{
    SoInteraction::init(); // the handles are draggers (idempotent; SoXt::init does it too)
    // The type id stays badType only until the first registration, so a second call, such as the
    // one made by a subclass's initClass, registers nothing twice.
    if (classTypeId == SoType::badType())
        SO_NODE_INIT_ABSTRACT_CLASS(SoPlaneable, SoSeparator, "Separator");
}

SoPlaneable::SoPlaneable(int nx, int ny, int nz, SoXtWebViewer *owner, int orientation, float sx,
                         float sy, float sz)
    : xSpacing(sx), ySpacing(sy), zSpacing(sz), planeTranslation(nullptr), mode(orientation),
      currentX(0), currentY(0), currentZ(0), dimX(nx), dimY(ny),
      dimZ(nz), handles{nullptr, nullptr, nullptr, nullptr}, viewer(owner)
{
    SO_NODE_CONSTRUCTOR(SoPlaneable);
    setMode(orientation);
}

SoPlaneable::~SoPlaneable() = default;

void SoPlaneable::setMode(int orientation)
{
    mode = orientation;
    currentX = currentY = currentZ = 0;
}

void SoPlaneable::construct()
{
    // The old content and handles go first. The stored pointers are cleared because the nodes they
    // name may be freed with the removed children, and constructContent sets planeTranslation
    // anew.
    removeAllChildren();
    planeTranslation = nullptr;
    for (auto *&h : handles)
        h = nullptr;
    constructContent();
    addHandles();
    // New draggers start at translation 0, so the last placed position is reset to match and a
    // callback that reports 0 is not taken as a drag.
    placedAlong = 0.0f;
}

void SoPlaneable::placeHandles(float along)
{
    // The flag and placedAlong let planeDraggerValueChangedCB tell these moves from user drags.
    // Callbacks are also switched off per dragger and then restored to their earlier state.
    movingHandles = true;
    placedAlong = along;
    for (SoTranslate1Dragger *h : handles) {
        if (!h)
            continue;
        const SbBool was = h->enableValueChangedCallbacks(FALSE);
        const SbVec3f t = h->translation.getValue();
        // Only the first component changes, because the handle drags along its local X, which
        // addHandle's rotation turns onto the plane's normal; the other components keep it on its
        // edge.
        h->translation.setValue(along, t[1], t[2]);
        h->enableValueChangedCallbacks(was);
    }
    movingHandles = false;
}

void SoPlaneable::setCurrentX(float v)
{
    // v is in grid units; multiplied by the spacing it becomes the scene distance used for both
    // the content translation and the handles, so v 3 with xSpacing 2 puts both at 6.
    currentX = v;
    if (planeTranslation)
        planeTranslation->translation.setValue(v * xSpacing, 0, 0);
    placeHandles(v * xSpacing);
    updateValues();
}

void SoPlaneable::setCurrentY(float v)
{
    currentY = v;
    if (planeTranslation)
        planeTranslation->translation.setValue(0, v * ySpacing, 0);
    placeHandles(v * ySpacing);
    updateValues();
}

void SoPlaneable::setCurrentZ(float v)
{
    currentZ = v;
    if (planeTranslation)
        planeTranslation->translation.setValue(0, 0, v * zSpacing);
    placeHandles(v * zSpacing);
    updateValues();
}

void SoPlaneable::moveYourself(float position)
{
    // Count and spacing along the normal: Z or X for those modes, Y for HORIZONTAL and any other
    // value.
    int n = dimY;
    float s = ySpacing;
    if (mode == NORMAL_Z) {
        n = dimZ;
        s = zSpacing;
    } else if (mode == NORMAL_X) {
        n = dimX;
        s = xSpacing;
    }
    // A position from a message may be anything; outside the grid there is nothing to show.
    float top = static_cast<float>(n - 1) * s;
    // Clamp to the range 0 to (n-1)*s. For example, n 11 and s 2 give top 20, so 25 becomes 20 and
    // -3 becomes 0. A negative or NaN top shrinks the range to 0.
    if (!(top >= 0.0f))
        top = 0.0f;
    if (!(position >= 0.0f))
        position = 0.0f; // also a NaN
    if (position > top)
        position = top;

    // The move is announced in scene units, before the conversion below, so other viewers receive
    // the same kind of value this method takes.
    if (viewer && !viewerIsSlave(viewer))
        viewerSendPlaneMove(viewer, position, getName().getString());

    // Converts to grid units: 20 / 2 = 10. With zero spacing the scene value is used unchanged.
    if (s != 0.0f)
        position /= s;
    if (mode == NORMAL_Z)
        setCurrentZ(position);
    else if (mode == NORMAL_X)
        setCurrentX(position);
    else
        setCurrentY(position);
}

void SoPlaneable::addHandles()
{
    // One handle sits at each edge midpoint. (0,-1) and (0,1) are at the two ends of the mesh's
    // second axis, and (-1,0) and (1,0) are at the ends of its first.
    handles[0] = addHandle(0, -1);
    handles[1] = addHandle(1, 0);
    handles[2] = addHandle(0, 1);
    handles[3] = addHandle(-1, 0);
}

SoTranslate1Dragger *SoPlaneable::addHandle(int a, int b)
{
    int n = dimX, m = dimZ;
    if (mode == NORMAL_Z)
        m = dimY;
    else if (mode == NORMAL_X) {
        n = dimZ;
        m = dimY;
    }
    // Edge offset in grid points: a of -1, 0 and 1 gives 0, (n-1)/2 and n-1, so with n 11 that is
    // 0, 5 and 10.
    const int A = ((a + 1) * (n - 1)) / 2;
    const int B = ((b + 1) * (m - 1)) / 2;

    auto *sep = new SoSeparator;
    auto *base = new SoTranslation;
    auto *turn = new SoRotation;
    auto *cube = new SoCube;
    SbRotation q;
    if (mode == NORMAL_Z) {
        base->translation.setValue(A * xSpacing, B * ySpacing, 0);
        // Each quaternion is scaled to unit length below. It turns the dragger's local X onto the
        // normal: onto Z here, X for NORMAL_X, and Y for the horizontal case.
        q = SbRotation(0, 1, 0, -1);
        cube->width = zSpacing;
        cube->height = ySpacing;
        cube->depth = xSpacing;
    } else if (mode == NORMAL_X) {
        base->translation.setValue(0, B * ySpacing, A * zSpacing);
        q = SbRotation(1, 0, 0, 1);
        cube->width = xSpacing;
        cube->height = zSpacing;
        cube->depth = ySpacing;
    } else {
        base->translation.setValue(A * xSpacing, 0, B * zSpacing);
        q = SbRotation(0, 0, 1, 1);
        cube->width = ySpacing;
        cube->height = xSpacing;
        cube->depth = zSpacing;
    }
    float q0, q1, q2, q3;
    q.getValue(q0, q1, q2, q3);
    const float len = std::sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
    turn->rotation.setValue(q0 / len, q1 / len, q2 / len, q3 / len);
    sep->addChild(base);
    sep->addChild(turn);

    auto *dragger = new SoTranslate1Dragger;
    auto *idle = new SoSeparator;
    idle->addChild(cube);
    auto *active = new SoSeparator;
    auto *yellow = new SoMaterial;
    yellow->diffuseColor.setValue(1, 1, 0);
    active->addChild(yellow);
    active->addChild(cube);
    // The cube is the handle's usual look; the active part adds yellow, which the dragger shows
    // while it is being dragged.
    dragger->setPart("translator", idle);
    dragger->setPart("translatorActive", active);
    dragger->addValueChangedCallback(planeDraggerValueChangedCB, this);
    sep->addChild(dragger);
    addChild(sep);
    return dragger;
}

void planeDraggerValueChangedCB(void *plane, SoDragger *dragger)
{
    auto *self = static_cast<SoPlaneable *>(plane);
    // Ignores value changes caused by placeHandles, including late ones that arrive carrying
    // exactly the placed position.
    if (self->movingHandles)
        return;
    float x = static_cast<SoTranslate1Dragger *>(dragger)->translation.getValue()[0];
    if (x == self->placedAlong)
        return;
    // Negative drags are pinned at 0, and moveYourself then clamps the upper end.
    if (x < 0)
        x = 0;
    self->moveYourself(x);
}

void SoPlaneable::meshSize(int &nu, int &nv) const
{
    nu = dimX;
    nv = dimZ;
    if (mode == NORMAL_Z) {
        nu = dimX;
        nv = dimY;
    } else if (mode == NORMAL_X) {
        nu = dimZ;
        nv = dimY;
    }
}
