// A ground installation of the simulation: a shape standing at a fixed place on the terrain.
#pragma once

#include <Inventor/nodes/SoSeparator.h>

#include <string>

class SoTranslation;

class SoStaticObj : public SoSeparator {
public:
    // Any value of the wire byte is a valid Type (unknown ones show the radar).
    enum Type : int { BASE = 0, SHIP = 1, RADAR = 2 };

    static const char *const BASE_SHAPE;
    static const char *const SHIP_SHAPE;
    static const char *const RADAR_SHAPE;

    // Children: position, then the shape of type (read from its shape file; a cone when the
    // file cannot be read). Any type other than BASE and SHIP shows the radar shape.
    SoStaticObj(const std::string &name, SoTranslation *position, const SoStaticObj::Type &type);

    std::string name;
    SoTranslation *position;
    SoNode *shape = nullptr;
    Type type;

protected:
    ~SoStaticObj() override;
};
