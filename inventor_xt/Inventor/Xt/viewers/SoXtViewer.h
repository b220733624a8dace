// SoXtViewer: a render area with a camera, a headlight and navigation: viewing mode, view all,
// home position, automatic near/far clipping, stereo. Navigation itself is the subclasses'.
#pragma once

#include <Inventor/Xt/SoXtRenderArea.h>

#include <Inventor/SbTime.h>
#include <Inventor/SoType.h>
#include <Inventor/lists/SoCallbackList.h>

class SoCamera;
class SoDirectionalLight;
class SoGroup;
class SoRotation;
class SoSeparator;
class SoSwitch;
class SoFieldSensor;
class SoTimerSensor;
class SoXtViewer;

typedef void SoXtViewerCB(void *userData, SoXtViewer *viewer);

class SoXtViewer : public SoXtRenderArea {
public:
    // BROWSER: a camera the viewer creates lives in the viewer's own root, outside the user's
    // graph. EDITOR: it is inserted as the first child of the user's graph (when that is a group).
    // Either way a camera already in the user's graph is used.
    enum Type { BROWSER, EDITOR };

    ~SoXtViewer() override;

    // Shows newScene with the viewer's camera and headlight; a camera in newScene (the first one
    // found) becomes the viewer's camera, otherwise the viewer creates one of getCameraType()
    // and views all. Null removes the scene.
    void setSceneGraph(SoNode *newScene) override;
    // The user's graph, without the viewer's own nodes.
    SoNode *getSceneGraph() override;

    Type getType() const { return type_; }

    // The camera the viewer moves. A camera added to the user's graph after setSceneGraph()
    // replaces the one the viewer created (as if the scene had had it from the start).
    virtual void setCamera(SoCamera *camera);
    SoCamera *getCamera() const;
    // Type of camera created when the scene has none (SoPerspectiveCamera by default).
    virtual void setCameraType(SoType type);
    SoType getCameraType() const { return cameraType_; }

    // Frames the whole user scene with the camera.
    virtual void viewAll();
    virtual void saveHomePosition();
    virtual void resetToHomePosition();

    // Viewing mode: mouse input navigates the camera; when off, input goes to the scene
    // (draggers, selection, picking). Escape toggles it.
    virtual void setViewing(SbBool onOrOff);
    SbBool isViewing() const { return viewing_; }

    virtual void setHeadlight(SbBool onOrOff);
    SbBool isHeadlight() const { return headlightOn_; }
    SoDirectionalLight *getHeadlight() const { return headlight_; }

    // When on (the default) near and far distances follow the scene's bounding box at each
    // render; when off the camera's values are left alone.
    void setAutoClipping(SbBool onOrOff);
    SbBool isAutoClipping() const { return autoClipping_; }

    // Stereo: quad-buffered when the visual offers it, red/cyan anaglyph otherwise.
    virtual void setStereoViewing(SbBool onOrOff);
    SbBool isStereoViewing() const { return stereoViewing_; }
    // Eye separation in scene units (default 3.0, the customary value).
    void setStereoOffset(float distance);
    float getStereoOffset() const { return stereoOffset_; }

    // Seek: the next click moves the camera towards the picked point.
    virtual void setSeekMode(SbBool onOrOff);
    SbBool isSeekMode() const { return seekMode_; }
    void setSeekTime(float seconds) { seekTime_ = seconds; }
    float getSeekTime() const { return seekTime_; }

    // Called when an interactive camera change starts and finishes.
    void addStartCallback(SoXtViewerCB *func, void *data = NULL);
    void addFinishCallback(SoXtViewerCB *func, void *data = NULL);
    void removeStartCallback(SoXtViewerCB *func, void *data = NULL);
    void removeFinishCallback(SoXtViewerCB *func, void *data = NULL);

    // Bounding box of the user's scene in world coordinates (empty without a scene).
    SbBox3f getSceneBoundingBox();

    void redraw() override;
    SbBool processSoEvent(const SoEvent *event) override;

protected:
    SoXtViewer(Widget parent, const char *name, SbBool buildInsideParent, Type type,
               SbBool buildNow);

    void actualRedraw() override;
    void processEvent(XAnyEvent *event) override;
    // Navigation on an Inventor event while viewing (subclasses); TRUE when used.
    virtual SbBool processViewerEvent(const SoEvent *event);
    // The camera is to be moved towards point (world coordinates) for a seek.
    virtual void seekToPoint(const SbVec3f &point);
    // Sets near and far distances from the scene's bounding box.
    void adjustCameraClippingPlanes();

    void interactiveCountInc();
    void interactiveCountDec();
    int getInteractiveCount() const { return interactiveCount_; }

    // The viewer's own root: headlight group, camera (browser), then the user's scene.
    SoSeparator *viewerRoot_ = NULL;

private:
    void createViewerCamera();
    void removeCreatedCamera();
    void adoptSceneCamera();
    static void userSceneChangedCB(void *data, class SoSensor *sensor);
    void attachHeadlight();
    void renderStereo();
    static void seekTimerCB(void *data, class SoSensor *sensor);

    Type type_;
    SoType cameraType_;
    SoCamera *camera_ = NULL;
    SbBool cameraCreated_ = FALSE;
    SoNode *userScene_ = NULL;
    class SoNodeSensor *userSceneSensor_ = NULL;
    SbBool rescanCamera_ = FALSE;
    SoGroup *cameraGroup_ = NULL;
    SoSwitch *headlightSwitch_ = NULL;
    SoRotation *headlightRotation_ = NULL;
    SoDirectionalLight *headlight_ = NULL;
    SbBool headlightOn_ = TRUE;
    SbBool viewing_ = TRUE;
    SbBool autoClipping_ = TRUE;
    SbBool stereoViewing_ = FALSE;
    float stereoOffset_ = 3.0f;
    SbBool seekMode_ = FALSE;
    float seekTime_ = 2.0f;
    int interactiveCount_ = 0;
    SoCallbackList startCallbacks_;
    SoCallbackList finishCallbacks_;

    // Home position.
    SbBool homeSaved_ = FALSE;
    SbVec3f homePosition_;
    SbRotation homeOrientation_;
    float homeFocalDistance_ = 5.0f;
    float homeHeight_ = 0.0f;

    // Seek animation.
    SoTimerSensor *seekSensor_ = NULL;
    SbTime seekStart_;
    SbVec3f seekFromPos_, seekToPos_;
    SbRotation seekFromRot_, seekToRot_;
    float seekFromFocal_ = 0.0f, seekToFocal_ = 0.0f;
};
