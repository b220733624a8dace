// Static simulation objects.
#include "viewer/objects/SoStaticObj.h"

#include "viewer/objects/ShapeFile.h"

#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoTranslation.h>

const char *const SoStaticObj::BASE_SHAPE = "/usr/people/radidedu/applets/KV3D/shapes/base.iv";
const char *const SoStaticObj::SHIP_SHAPE = "/usr/people/radidedu/applets/KV3D/shapes/ship.iv";
const char *const SoStaticObj::RADAR_SHAPE = "/usr/people/radidedu/applets/KV3D/shapes/radar.iv";

SoStaticObj::SoStaticObj(const std::string &objName, SoTranslation *where,
                         const SoStaticObj::Type &kind)
    : name(objName), position(where), type(kind)
{
    // readShape() returns an unreferenced node, and addChild() below takes the only reference.
    const char *file = kind == BASE ? BASE_SHAPE : (kind == SHIP ? SHIP_SHAPE : RADAR_SHAPE);
    shape = shapes::readShape(file);
    if (shape == nullptr)
        shape = new SoCone;
    // The position comes before the shape so that its translation moves the shape inside this
    // separator.
    addChild(position);
    addChild(shape);
}

SoStaticObj::~SoStaticObj()
{
    // The separator holds the only references to both nodes, so removing them here releases them.
    removeChild(shape);
    removeChild(position);
}
