// An airborne object of the simulation: glides along reported segments, faces its direction of
// travel and carries a position and speed label while the camera follows it.
#pragma once

#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoSeparator.h>

#include <string>

class GeoPoint;
class SoActiveTranslation;
class SoCamera;
class SoFont;
class SoGroup;
class SoMaterial;
class SoXtWebViewer;

class SoMovingObj : public SoSeparator {
public:
    // Any value of the wire byte is a valid Class (unknown ones show a sphere).
    enum Class : int { FRIEND = 0, FOE = 1, UFO = 2 };

    static const char *const FRIEND_SHAPE;
    static const char *const FOE_SHAPE;
    static const char *const UFO_SHAPE;
    // Offset of a following camera from the object.
    static SbVec3f camDist;

    // motion must be valid. The object stays hidden (no shape) until the first update.
    SoMovingObj(SoXtWebViewer *viewer, const std::string &name, SoActiveTranslation *motion,
                const SoMovingObj::Class &cls);

    // Loads the shape of cls when it is not the one shown (a class without shape file gets a
    // sphere) and makes the object visible.
    void update(const SoMovingObj::Class &cls);
    // Starts a segment from from to to (points relative to the scene origin, arc-seconds) of
    // duration seconds, at the object's height. Ignored while the object is not visible. A
    // duration that is not positive puts the object at the end point at once.
    void setMoveParams(const GeoPoint &from, const GeoPoint &to, const float &duration);

    // Appends the shape (and the label when followed) if the object is hidden and has a shape.
    void showShape();
    // Detaches the shape (and the label when followed) if the object is visible.
    void hideShape();
    // The label's text node.
    void setLabelText(const std::string &text);

    SoXtWebViewer *viewer;
    std::string name;
    char speedText[16];
    SoActiveTranslation *motion;
    SoNode *shape = nullptr;
    SoGroup *label = nullptr;
    SoFont *font = nullptr;
    SoMaterial *material = nullptr;
    SoCamera *camera = nullptr;
    Class objClass;
    Class shownClass;
    float height = 0.0f;
    int visible = 0;

protected:
    ~SoMovingObj() override;
};
