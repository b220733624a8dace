// Movable plane through the weather volume: grid geometry, position, drag handles, moving.
#pragma once

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSubNode.h>

class SoDragger;
class SoTranslate1Dragger;
class SoTranslation;
class SoXtWebViewer;

// Built from data only, so the class is registered as abstract (no file or copy creation).
class SoPlaneable : public SoSeparator {
    SO_NODE_ABSTRACT_HEADER(SoPlaneable);

public:
    // Orientations: the plane's normal and the two grid axes it spans.
    enum Mode { HORIZONTAL = 1, NORMAL_Z = 2, NORMAL_X = 4 };

    // Registers the class; also initialises Coin's draggers, which the handles need.
    static void initClass();

    SoPlaneable(int nx, int ny, int nz, SoXtWebViewer *owner, int orientation, float sx, float sy,
                float sz);

    // Builds the plane's own children (mesh or arrows) and sets planeTranslation.
    virtual void constructContent() = 0;
    // Redraws the content for the current position or new data.
    virtual void updateValues() = 0;

    // Sets the orientation and puts the plane back at 0.
    void setMode(int orientation);
    // Removes all children and builds content and handles anew.
    void construct();

    // Place the plane at a grid position along X, Y or Z (grid units) and redraw it.
    void setCurrentX(float v);
    void setCurrentY(float v);
    void setCurrentZ(float v);

    // Moves the plane to a scene distance along its normal, kept inside the grid, and (in a
    // master viewer) announces the move.
    void moveYourself(float position);

    void addHandles();
    // A handle at the middle of one edge: a, b in -1, 0, 1 along the plane's two axes.
    SoTranslate1Dragger *addHandle(int a, int b);

    float xSpacing, ySpacing, zSpacing; // scene distance between grid points
    SoTranslation *planeTranslation;    // made by the content
    int mode;                           // HORIZONTAL, NORMAL_Z or NORMAL_X
    float currentX, currentY, currentZ; // position along the normal, grid units
    int dimX, dimY, dimZ;               // grid points along X, Y, Z
    SoTranslate1Dragger *handles[4];    // the edge handles (children of this node)
    SoXtWebViewer *viewer;              // not owned; null when there is no viewer

protected:
    // Grid points along the mesh's two axes: X and Z when horizontal, X and Y across Z, Z and
    // Y across X.
    void meshSize(int &nu, int &nv) const;
    ~SoPlaneable() override;

private:
    friend void planeDraggerValueChangedCB(void *plane, SoDragger *dragger);
    void placeHandles(float along);
    // Set while the plane moves its own handles, whose value changes are then no drags.
    bool movingHandles = false;
    // Where the plane last put its handles along the normal: Coin may report those changes
    // only after placeHandles has returned, and they are no drags either.
    float placedAlong = 0.0f;
};

// The handles' value-changed callback: moves the plane to the dragged position.
void planeDraggerValueChangedCB(void *plane, SoDragger *dragger);
