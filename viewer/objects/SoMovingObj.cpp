// Moving simulation objects.
#include "viewer/objects/SoMovingObj.h"

#include "viewer/SoXtWebViewer.h"
#include "viewer/gis/GeoPoint.h"
#include "viewer/objects/ShapeFile.h"
#include "viewer/objects/SoActiveTranslation.h"

#include <Inventor/SbRotation.h>
#include <Inventor/engines/SoInterpolateVec3f.h>
#include <Inventor/engines/SoOneShot.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoFont.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoText2.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cmath>
#include <cstdio>

const char *const SoMovingObj::FRIEND_SHAPE = "/usr/people/radidedu/applets/KV3D/shapes/friend.iv";
const char *const SoMovingObj::FOE_SHAPE = "/usr/people/radidedu/applets/KV3D/shapes/foe.iv";
const char *const SoMovingObj::UFO_SHAPE = "/usr/people/radidedu/applets/KV3D/shapes/ufo.iv";
// Shared by every object, so a change moves each following camera from its next segment on; (0, 9,
// 9) puts the camera 9 units above the object and 9 units along z from it.
SbVec3f SoMovingObj::camDist(0, 9, 9);

// The transform comes first among the children, so the shape and label that showShape() appends
// later are moved and turned by it.
SoMovingObj::SoMovingObj(SoXtWebViewer *owner, const std::string &objName,
                         SoActiveTranslation *objMotion, const SoMovingObj::Class &cls)
    : viewer(owner), name(objName), motion(objMotion), objClass(cls), shownClass(cls)
{
    std::snprintf(speedText, sizeof speedText, " %.1f k", 0.0);
    addChild(motion);
    material = new SoMaterial;
    material->diffuseColor.setValue(1, 0, 0);
    addChild(material);
    font = new SoFont;
    font->name.setValue("Times-Roman");
    font->size.setValue(20);
    addChild(font);

    // The label is referenced here so that it survives being detached in hideShape(). Child 0
    // lowers the text by 2 units; child 1 is the SoText2 that setLabelText() writes into.
    label = new SoGroup;
    label->ref();
    SoTranslation *below = new SoTranslation;
    below->translation.setValue(0, -2, 0);
    label->addChild(below);
    SoText2 *text = new SoText2;
    text->justification = SoText2::CENTER;
    label->addChild(text);
}

SoMovingObj::~SoMovingObj()
{
    // Detaching the children drops the separator's references first, so the unrefs below are what
    // free the label and the shape.
    removeAllChildren();
    label->unref();
    if (shape != nullptr)
        shape->unref();
}

void SoMovingObj::update(const SoMovingObj::Class &cls)
{
    // A null shape forces the first load even when cls equals the class given to the constructor,
    // because shownClass already starts there.
    if (cls != shownClass || shape == nullptr) {
        shownClass = cls;
        const char *file = cls == FRIEND ? FRIEND_SHAPE
                           : cls == FOE  ? FOE_SHAPE
                           : cls == UFO  ? UFO_SHAPE
                                         : nullptr;
        SoNode *fresh = file != nullptr ? shapes::readShape(file) : nullptr;
        if (fresh == nullptr)
            fresh = new SoSphere;
        // The node is referenced so that it outlives being detached later. hideShape() must run
        // before shape is reassigned, because it removes whatever shape points to.
        fresh->ref();
        hideShape();
        if (shape != nullptr)
            shape->unref();
        shape = fresh;
    }
    // This runs even when the class is unchanged, so an object that was hidden becomes visible
    // again.
    showShape();
}

void SoMovingObj::showShape()
{
    if (visible || shape == nullptr)
        return;
    addChild(shape);
    if (camera != nullptr)
        addChild(label);
    visible = 1;
}

void SoMovingObj::hideShape()
{
    if (!visible)
        return;
    if (camera != nullptr)
        removeChild(label);
    removeChild(shape);
    visible = 0;
}

void SoMovingObj::setLabelText(const std::string &text)
{
    static_cast<SoText2 *>(label->getChild(1))->string.setValue(text.c_str());
}

void SoMovingObj::setMoveParams(const GeoPoint &from, const GeoPoint &to, const float &duration)
{
    // A hidden object keeps its previous motion.
    if (!visible)
        return;
    // In double precision: the squared differences of far-apart points overflow 32 bits.
    const double dLat = double(to.latitude) - from.latitude;
    const double dLon = double(to.longitude) - from.longitude;
    // A NaN, infinite, zero or negative duration counts as untimed: speed 0 and a jump to the end
    // point. Example: dLat 300 and dLon 400 over 60 s gives sqrt(90000 + 160000) = 500, then 500 /
    // 60 * 60 = " 500.0 k".
    const bool timed = std::isfinite(duration) && duration > 0.0f;
    // snprintf cuts a text that does not fit, so even absurd speeds stay inside the field.
    std::snprintf(speedText, sizeof speedText, " %.1f k",
                  timed ? std::sqrt(dLat * dLat + dLon * dLon) / duration * 60.0 : 0.0);

    // Arc-seconds / 3600 gives degrees, scaled by the viewer; longitude maps to x, height to y and
    // latitude to z. For example, 7200 arc-seconds becomes 2 * lonScale.
    const SbVec3f start(static_cast<float>(from.longitude / 3600.0 * viewer->lonScale), height,
                        static_cast<float>(from.latitude / 3600.0 * viewer->latScale));
    const SbVec3f end(static_cast<float>(to.longitude / 3600.0 * viewer->lonScale), height,
                      static_cast<float>(to.latitude / 3600.0 * viewer->latScale));

    SoOneShot *timer = motion->timer;
    timer->disable = TRUE;
    // When untimed, both inputs hold the end point, so rest() with its ramp at 0 leaves the object
    // there.
    motion->interpolator->input0.setValue(timed ? start : end);
    motion->interpolator->input1.setValue(end);
    if (timed)
        timer->duration = SbTime(duration);
    // Coincident points give no direction: the object keeps its heading.
    const SbVec3f way = end - start;
    if (way.length() > 0.0f)
        motion->rotation.setValue(SbRotation(SbVec3f(0, 0, -1), way));
    if (timed)
        motion->start();
    else
        motion->rest();

    // The following camera sits camDist away from where the translation now stands and looks at
    // that point.
    if (camera != nullptr) {
        const SbVec3f at = motion->translation.getValue();
        camera->position.setValue(at + camDist);
        camera->pointAt(at);
    }
}
