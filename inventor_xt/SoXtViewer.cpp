// SoXtViewer: camera, headlight, viewing mode, home position, automatic clipping, stereo, seek.
#include <Inventor/Xt/viewers/SoXtViewer.h>

#include <Inventor/SoPath.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoSceneManager.h>
#include <Inventor/actions/SoGetBoundingBoxAction.h>
#include <Inventor/actions/SoRayPickAction.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/events/SoKeyboardEvent.h>
#include <Inventor/events/SoMouseButtonEvent.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoDirectionalLight.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/sensors/SoNodeSensor.h>
#include <Inventor/sensors/SoTimerSensor.h>

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

// The base class is built with buildNow FALSE so viewerRoot_ exists before any widget or context
// does. The viewer then builds the widget itself if asked. Mouse and keyboard input are always on.
SoXtViewer::SoXtViewer(Widget parent, const char *name, SbBool buildInsideParent, Type viewerType,
                       SbBool buildNow)
    : SoXtRenderArea(parent, name, buildInsideParent, TRUE, TRUE, FALSE), type_(viewerType),
      cameraType_(SoPerspectiveCamera::getClassTypeId())
{
    setClassName("SoXtViewer");
    viewerRoot_ = new SoSeparator;
    // viewerRoot_ holds its own reference for the viewer's lifetime; the destructor releases it
    // last.
    viewerRoot_->ref();
    viewerRoot_->setName("SoXtViewerRoot");
    // With both caches off at the root, each render and bounding-box pass traverses the headlight,
    // camera and user scene afresh.
    viewerRoot_->renderCaching = SoSeparator::OFF;
    viewerRoot_->boundingBoxCaching = SoSeparator::OFF;

    // The headlight comes before any camera, so its direction (0, 0, -1) is taken in eye space:
    // it always shines along the view direction, whichever camera follows.
    headlightSwitch_ = new SoSwitch;
    headlightSwitch_->whichChild = SO_SWITCH_ALL;
    headlight_ = new SoDirectionalLight;
    headlight_->direction.setValue(0.0f, 0.0f, -1.0f);
    headlightSwitch_->addChild(headlight_);
    viewerRoot_->addChild(headlightSwitch_);

    // Watching the user's scene lets a camera that the application adds later replace the viewer's
    // own camera; see adoptSceneCamera.
    userSceneSensor_ = new SoNodeSensor(userSceneChangedCB, this);
    userSceneSensor_->setPriority(0); // immediate: it only notes that children were added

    // The scene manager always renders viewerRoot_, with the user's scene as a child of it.
    // getSceneGraph here returns the user's scene instead.
    SoXtRenderArea::setSceneGraph(viewerRoot_);
    if (buildNow) {
        setBaseWidget(buildWidget(getParentWidget()));
    }
}

SoXtViewer::~SoXtViewer()
{
    delete seekSensor_;
    delete userSceneSensor_;
    if (camera_ != NULL) {
        camera_->unref();
    }
    if (userScene_ != NULL) {
        userScene_->unref();
    }
    // viewerRoot_ is taken out of the scene manager before its last unref.
    SoXtRenderArea::setSceneGraph(NULL);
    viewerRoot_->unref();
}

void SoXtViewer::setSceneGraph(SoNode *newScene)
{
    if (newScene != NULL) {
        // newScene is ref'd before the old scene is unref'd, so passing the scene already in use
        // does not destroy it on the way through.
        newScene->ref();
    }
    // Take the viewer's own camera out of the old graph (editor type keeps it there).
    if (camera_ != NULL && cameraCreated_) {
        removeCreatedCamera();
    }
    if (userSceneSensor_->getAttachedNode() != NULL) {
        userSceneSensor_->detach();
    }
    // A pending rescan refers to the old scene and is dropped.
    rescanCamera_ = FALSE;
    if (userScene_ != NULL) {
        viewerRoot_->removeChild(userScene_);
        userScene_->unref();
        userScene_ = NULL;
    }
    // A camera taken from the old scene is released here. A camera the viewer created is kept, and
    // createViewerCamera reuses it if it still has the wanted type.
    if (camera_ != NULL && !cameraCreated_) {
        camera_->unref(); // it belonged to the old scene
        camera_ = NULL;
    }

    userScene_ = newScene;
    if (userScene_ == NULL) {
        return;
    }
    // The reference taken at the top now belongs to userScene_.
    viewerRoot_->addChild(userScene_);

    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    // The first camera in traversal order becomes the viewer's camera. It stays where it is in the
    // user's graph; the viewer only holds a reference to it.
    search.setInterest(SoSearchAction::FIRST);
    search.apply(userScene_);
    SoPath *found = search.getPath();
    if (found != NULL) {
        if (camera_ != NULL) {
            camera_->unref();
        }
        camera_ = static_cast<SoCamera *>(found->getTail());
        camera_->ref();
        cameraCreated_ = FALSE;
    } else {
        // When the scene has no camera the viewer makes its own and fits the whole scene into
        // view.
        createViewerCamera();
        viewAll();
    }
    // Home is saved from whichever camera results, so resetToHomePosition returns to this view.
    saveHomePosition();
    // The sensor is attached only after an editor camera has been inserted into the user's group,
    // so that insertion does not flag a rescan.
    userSceneSensor_->attach(userScene_);
    if (isAutoRedraw()) {
        scheduleRedraw();
    }
}

SoNode *SoXtViewer::getSceneGraph()
{
    return userScene_;
}

void SoXtViewer::createViewerCamera()
{
    // An existing viewer-made camera is reused if it still has cameraType_. Otherwise a new one is
    // made, falling back to a perspective camera if creating cameraType_ fails.
    if (camera_ == NULL || !cameraCreated_ || !camera_->isOfType(cameraType_)) {
        if (camera_ != NULL) {
            camera_->unref();
        }
        camera_ = static_cast<SoCamera *>(cameraType_.createInstance());
        if (camera_ == NULL) {
            camera_ = new SoPerspectiveCamera;
        }
        camera_->ref();
        cameraCreated_ = TRUE;
    }
    // An editor viewer whose user scene is a group puts the camera at index 0 of the user's graph.
    // If the scene is not a group, the camera goes at the browser position instead. With children
    // [headlightSwitch_, userScene_], findChild returns 0, so the camera is inserted at 1, ahead
    // of the scene.
    if (type_ == EDITOR && userScene_ != NULL && userScene_->isOfType(SoGroup::getClassTypeId())) {
        static_cast<SoGroup *>(userScene_)->insertChild(camera_, 0);
    } else {
        // Browser: between the headlight and the user's scene, outside the user's graph.
        viewerRoot_->insertChild(camera_, viewerRoot_->findChild(headlightSwitch_) + 1);
    }
}

void SoXtViewer::setCamera(SoCamera *newCamera)
{
    // Passing the current camera does nothing. NULL leaves the viewer without a camera, so
    // viewAll, home and seek then do nothing.
    if (newCamera == camera_) {
        return;
    }
    if (newCamera != NULL) {
        newCamera->ref();
    }
    if (camera_ != NULL) {
        if (cameraCreated_) {
            removeCreatedCamera();
        }
        camera_->unref();
    }
    // The new camera is not inserted anywhere here, so it affects rendering only if it is already
    // in the rendered graph.
    camera_ = newCamera;
    cameraCreated_ = FALSE;
    if (camera_ != NULL) {
        saveHomePosition();
    }
    if (isAutoRedraw()) {
        scheduleRedraw();
    }
}

SoCamera *SoXtViewer::getCamera() const
{
    // Any pending rescan runs first, so callers see a scene camera that was added since the last
    // frame. The const_cast is needed because adopting one changes the viewer's state.
    const_cast<SoXtViewer *>(this)->adoptSceneCamera();
    return camera_;
}

// Takes the viewer's own camera out of whatever group holds it.
void SoXtViewer::removeCreatedCamera()
{
    SoSearchAction search;
    search.setNode(camera_);
    // Searching by node with ALL finds the camera both directly under viewerRoot_ and inside the
    // user's group. A path of length at least 2 guarantees the tail has a parent group to remove
    // it from.
    search.setInterest(SoSearchAction::ALL);
    search.apply(viewerRoot_);
    for (int i = 0; i < search.getPaths().getLength(); ++i) {
        SoPath *path = search.getPaths()[i];
        if (path->getLength() >= 2) {
            static_cast<SoGroup *>(path->getNodeFromTail(1))->removeChild(camera_);
        }
    }
}

void SoXtViewer::adoptSceneCamera()
{
    if (!rescanCamera_) {
        return;
    }
    rescanCamera_ = FALSE;
    // Adoption only replaces a camera the viewer created; a camera taken from the scene or set by
    // the application is never swapped out.
    if (!cameraCreated_ || userScene_ == NULL) {
        return;
    }
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    search.apply(userScene_);
    for (int i = 0; i < search.getPaths().getLength(); ++i) {
        SoNode *found = search.getPaths()[i]->getTail();
        // The viewer's own editor camera can be found inside the user's scene, so it is skipped
        // and the first other camera wins.
        if (found != camera_) {
            // The found camera is ref'd as camera_'s own reference, which later unrefs in
            // setSceneGraph, setCamera and the destructor release.
            found->ref();
            removeCreatedCamera();
            camera_->unref();
            camera_ = static_cast<SoCamera *>(found);
            cameraCreated_ = FALSE;
            saveHomePosition();
            return;
        }
    }
}

void SoXtViewer::userSceneChangedCB(void *data, SoSensor *sensor)
{
    auto *self = static_cast<SoXtViewer *>(data);
    auto *nodeSensor = static_cast<SoNodeSensor *>(sensor);
    // Only added, inserted or replaced children matter. Cameras and groups, which may contain
    // cameras, set the flag, and so does an unknown child. The search itself waits until the next
    // actualRedraw or getCamera.
    switch (nodeSensor->getTriggerOperationType()) {
    case SoNotRec::GROUP_ADDCHILD:
    case SoNotRec::GROUP_INSERTCHILD:
    case SoNotRec::GROUP_REPLACECHILD: {
        SoNode *child = nodeSensor->getTriggerGroupChild();
        if (child == NULL || child->isOfType(SoCamera::getClassTypeId()) ||
            child->isOfType(SoGroup::getClassTypeId())) {
            self->rescanCamera_ = TRUE;
        }
        break;
    }
    default:
        break;
    }
}

void SoXtViewer::setCameraType(SoType newType)
{
    // Types that are not cameras, or that cannot be instantiated, are ignored. The new type
    // applies only the next time createViewerCamera runs; the current camera is not replaced.
    if (!newType.isDerivedFrom(SoCamera::getClassTypeId()) || !newType.canCreateInstance()) {
        return;
    }
    cameraType_ = newType;
}

void SoXtViewer::viewAll()
{
    if (camera_ == NULL || userScene_ == NULL) {
        return;
    }
    // The camera is fitted using the current viewport region, so its aspect affects the result.
    camera_->viewAll(userScene_, getViewportRegion());
}

void SoXtViewer::saveHomePosition()
{
    if (camera_ == NULL) {
        return;
    }
    homeSaved_ = TRUE;
    homePosition_ = camera_->position.getValue();
    homeOrientation_ = camera_->orientation.getValue();
    homeFocalDistance_ = camera_->focalDistance.getValue();
    // homeHeight_ holds the height angle for a perspective camera or the view height for an
    // orthographic one. For any other camera type it keeps its earlier value.
    if (camera_->isOfType(SoPerspectiveCamera::getClassTypeId())) {
        homeHeight_ = static_cast<SoPerspectiveCamera *>(camera_)->heightAngle.getValue();
    } else if (camera_->isOfType(SoOrthographicCamera::getClassTypeId())) {
        homeHeight_ = static_cast<SoOrthographicCamera *>(camera_)->height.getValue();
    }
}

void SoXtViewer::resetToHomePosition()
{
    // Nothing happens until a home position has been saved at least once.
    if (camera_ == NULL || !homeSaved_) {
        return;
    }
    camera_->position = homePosition_;
    camera_->orientation = homeOrientation_;
    camera_->focalDistance = homeFocalDistance_;
    if (camera_->isOfType(SoPerspectiveCamera::getClassTypeId())) {
        static_cast<SoPerspectiveCamera *>(camera_)->heightAngle = homeHeight_;
    } else if (camera_->isOfType(SoOrthographicCamera::getClassTypeId())) {
        static_cast<SoOrthographicCamera *>(camera_)->height = homeHeight_;
    }
}

void SoXtViewer::setViewing(SbBool onOrOff)
{
    viewing_ = onOrOff;
    // Leaving viewing mode also cancels any pending seek.
    if (!viewing_ && seekMode_) {
        setSeekMode(FALSE);
    }
}

void SoXtViewer::setHeadlight(SbBool onOrOff)
{
    headlightOn_ = onOrOff;
    // The switch shows all its children or none; the light node itself stays in the graph.
    headlightSwitch_->whichChild = onOrOff ? SO_SWITCH_ALL : SO_SWITCH_NONE;
}

void SoXtViewer::setAutoClipping(SbBool onOrOff)
{
    autoClipping_ = onOrOff;
    // Clipping is recomputed in actualRedraw, so a redraw is needed for the change to show.
    if (isAutoRedraw()) {
        scheduleRedraw();
    }
}

void SoXtViewer::setStereoViewing(SbBool onOrOff)
{
    stereoViewing_ = onOrOff;
    if (isAutoRedraw()) {
        scheduleRedraw();
    }
}

void SoXtViewer::setStereoOffset(float distance)
{
    stereoOffset_ = distance;
    if (isAutoRedraw()) {
        scheduleRedraw();
    }
}

void SoXtViewer::setSeekMode(SbBool onOrOff)
{
    // This only sets the flag; the next Button1 press in processSoEvent performs the seek.
    seekMode_ = onOrOff;
}

void SoXtViewer::addStartCallback(SoXtViewerCB *func, void *data)
{
    // The viewer callback type is cast to the list's generic type; invokeCallbacks passes the
    // viewer as the call data.
    startCallbacks_.addCallback(reinterpret_cast<SoCallbackListCB *>(func), data);
}

void SoXtViewer::addFinishCallback(SoXtViewerCB *func, void *data)
{
    finishCallbacks_.addCallback(reinterpret_cast<SoCallbackListCB *>(func), data);
}

void SoXtViewer::removeStartCallback(SoXtViewerCB *func, void *data)
{
    startCallbacks_.removeCallback(reinterpret_cast<SoCallbackListCB *>(func), data);
}

void SoXtViewer::removeFinishCallback(SoXtViewerCB *func, void *data)
{
    finishCallbacks_.removeCallback(reinterpret_cast<SoCallbackListCB *>(func), data);
}

void SoXtViewer::interactiveCountInc()
{
    // Start callbacks fire only on the step from 0 to 1. For example, a seek that begins during a
    // drag moves the count from 1 to 2 and fires nothing.
    if (interactiveCount_++ == 0) {
        startCallbacks_.invokeCallbacks(this);
    }
}

void SoXtViewer::interactiveCountDec()
{
    // Finish callbacks fire only on the step from 1 to 0; decrements at 0 are ignored.
    if (interactiveCount_ > 0 && --interactiveCount_ == 0) {
        finishCallbacks_.invokeCallbacks(this);
    }
}

SbBox3f SoXtViewer::getSceneBoundingBox()
{
    if (userScene_ == NULL) {
        // With no user scene an empty box is returned, and adjustCameraClippingPlanes treats that
        // as nothing to clip.
        return SbBox3f();
    }
    SoGetBoundingBoxAction action(getViewportRegion());
    action.apply(userScene_);
    return action.getBoundingBox();
}

void SoXtViewer::adjustCameraClippingPlanes()
{
    if (camera_ == NULL) {
        return;
    }
    SbBox3f box = getSceneBoundingBox();
    if (box.isEmpty()) {
        return;
    }
    const SbVec3f position = camera_->position.getValue();
    SbVec3f direction;
    // A camera looks down its local -Z axis, so rotating (0,0,-1) by the orientation gives the
    // world-space view direction.
    camera_->orientation.getValue().multVec(SbVec3f(0.0f, 0.0f, -1.0f), direction);
    const SbVec3f &lo = box.getMin();
    const SbVec3f &hi = box.getMax();
    float nearest = 1.0e30f, farthest = -1.0e30f;
    // Each corner is projected onto the view direction to find the scene's depth range as seen
    // from the camera.
    for (int i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of i pick max or min for x, y and z. For example, i = 5 (binary 101)
        // gives (hi x, lo y, hi z).
        SbVec3f corner((i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]);
        float d = (corner - position).dot(direction);
        nearest = std::min(nearest, d);
        farthest = std::max(farthest, d);
    }
    float nearDistance, farDistance;
    if (camera_->isOfType(SoOrthographicCamera::getClassTypeId())) {
        // An orthographic camera tolerates planes behind it, so both are only padded by 1% of the
        // depth plus 0.001. For a range of 2 to 12 the slack is 0.101, giving planes at 1.899 and
        // 12.101.
        const float slack = 0.01f * (farthest - nearest) + 1.0e-3f;
        nearDistance = nearest - slack;
        farDistance = farthest + slack;
    } else {
        // A perspective camera needs a positive near plane, so a scene entirely behind it leaves
        // the planes unchanged.
        if (farthest <= 0.0f) {
            return; // the scene is behind the camera
        }
        // The far plane is pushed out 1% and the near plane pulled in 1%, but never below
        // far/5000. For 0.5 to 100 this gives near 0.495 and far 101. With the camera inside the
        // box (nearest -3), near becomes 0.0202.
        farDistance = farthest * 1.01f;
        // A 24-bit depth buffer keeps enough precision up to about this ratio.
        nearDistance = std::max(nearest * 0.99f, farDistance * 2.0e-4f);
    }
    // Set without notification: the change must not schedule another redraw.
    if (camera_->nearDistance.getValue() != nearDistance) {
        // enableNotify returns the previous setting, which is restored right after the value is
        // written.
        const SbBool old = camera_->nearDistance.enableNotify(FALSE);
        camera_->nearDistance = nearDistance;
        camera_->nearDistance.enableNotify(old);
    }
    if (camera_->farDistance.getValue() != farDistance) {
        const SbBool old = camera_->farDistance.enableNotify(FALSE);
        camera_->farDistance = farDistance;
        camera_->farDistance.enableNotify(old);
    }
}

void SoXtViewer::redraw()
{
    SoXtRenderArea::redraw();
}

void SoXtViewer::actualRedraw()
{
    // The camera is adopted first, so the clipping planes are fitted to the camera that will
    // actually render.
    adoptSceneCamera();
    if (autoClipping_) {
        adjustCameraClippingPlanes();
    }
    if (stereoViewing_ && camera_ != NULL) {
        renderStereo();
    } else {
        SoXtRenderArea::actualRedraw();
    }
}

void SoXtViewer::renderStereo()
{
    GLboolean quadBuffered = GL_FALSE;
    // GL_STEREO reports whether the current context has separate left and right buffers, which
    // decides between true stereo and the anaglyph path.
    glGetBooleanv(GL_STEREO, &quadBuffered);
    SoSceneManager *manager = getSceneManager();
    // The eye offset is applied on every stereo frame from stereoOffset_.
    camera_->setStereoAdjustment(stereoOffset_);
    if (quadBuffered) {
        // The left and right views go to the matching back buffers, or front buffers when
        // single-buffered. The plain buffer is then restored for later drawing.
        glDrawBuffer(isDoubleBuffer() ? GL_BACK_LEFT : GL_FRONT_LEFT);
        camera_->setStereoMode(SoCamera::LEFT_VIEW);
        manager->render(TRUE, TRUE);
        glDrawBuffer(isDoubleBuffer() ? GL_BACK_RIGHT : GL_FRONT_RIGHT);
        camera_->setStereoMode(SoCamera::RIGHT_VIEW);
        manager->render(TRUE, TRUE);
        glDrawBuffer(isDoubleBuffer() ? GL_BACK : GL_FRONT);
    } else {
        // Red/cyan anaglyph.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        // This pass clears colour and depth with every channel enabled, so the background fills
        // all channels before the two eye images are drawn.
        manager->render(TRUE, TRUE);
        glColorMask(GL_TRUE, GL_FALSE, GL_FALSE, GL_TRUE);
        camera_->setStereoMode(SoCamera::LEFT_VIEW);
        // The left eye writes red only and clears just the depth buffer, so the colour from the
        // pass before stays.
        manager->render(FALSE, TRUE);
        glColorMask(GL_FALSE, GL_TRUE, GL_TRUE, GL_TRUE);
        camera_->setStereoMode(SoCamera::RIGHT_VIEW);
        // The right eye writes green and blue and clears depth again, so it is not hidden behind
        // the left eye's depth values.
        manager->render(FALSE, TRUE);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    // The camera is put back to the centred view, so later monoscopic renders and the next
    // clearing pass do not use an eye offset.
    camera_->setStereoMode(SoCamera::MONOSCOPIC);
}

void SoXtViewer::processEvent(XAnyEvent *event)
{
    SoXtRenderArea::processEvent(event);
}

SbBool SoXtViewer::processSoEvent(const SoEvent *event)
{
    // Escape toggles viewing mode before anything else, and the key is never passed to the scene.
    if (SoKeyboardEvent::isKeyPressEvent(event, SoKeyboardEvent::ESCAPE)) {
        setViewing(!isViewing());
        return TRUE;
    }
    if (seekMode_ && SoMouseButtonEvent::isButtonPressEvent(event, SoMouseButtonEvent::BUTTON1)) {
        SoRayPickAction pick(getViewportRegion());
        pick.setPoint(event->getPosition());
        // The pick uses a 3-pixel radius around the clicked point and runs on viewerRoot_, so the
        // browser camera between the headlight and the scene is traversed.
        pick.setRadius(3.0f);
        pick.apply(viewerRoot_);
        SoPickedPoint *point = pick.getPickedPoint();
        if (point != NULL) {
            seekToPoint(point->getPoint());
        }
        // Seek mode ends after one click, whether or not something was hit.
        setSeekMode(FALSE);
        return TRUE;
    }
    if (viewing_) {
        if (processViewerEvent(event)) {
            return TRUE;
        }
        // In viewing mode, mouse events the viewer does not handle are swallowed. Keyboard events
        // still fall through to the scene.
        if (!event->isOfType(SoKeyboardEvent::getClassTypeId())) {
            return FALSE;
        }
    }
    return SoXtRenderArea::processSoEvent(event);
}

SbBool SoXtViewer::processViewerEvent(const SoEvent *)
{
    // This hook handles nothing here; viewer subclasses override it to turn events into camera
    // motion.
    return FALSE;
}

void SoXtViewer::seekToPoint(const SbVec3f &point)
{
    if (camera_ == NULL) {
        return;
    }
    seekFromPos_ = camera_->position.getValue();
    seekFromRot_ = camera_->orientation.getValue();
    // Three quarters of the way, keeping the orientation.
    seekToPos_ = seekFromPos_ + (point - seekFromPos_) * 0.75f;
    seekToRot_ = seekFromRot_;
    seekFromFocal_ = camera_->focalDistance.getValue();
    seekToFocal_ = std::max(0.001f, (point - seekToPos_).length());
    if (seekSensor_ == NULL) {
        // The timer is made once and reused; it ticks at about 30 Hz.
        seekSensor_ = new SoTimerSensor(seekTimerCB, this);
        seekSensor_->setInterval(1.0 / 30.0);
    }
    seekStart_ = SbTime::getTimeOfDay();
    // This is balanced by the interactiveCountDec in seekTimerCB when t reaches 1.
    interactiveCountInc();
    // A seek time of zero or less jumps straight to the end through one direct timer call, with t
    // equal to 1.
    if (seekTime_ <= 0.0f) {
        seekTimerCB(this, seekSensor_);
        return;
    }
    // The timer keeps firing until seekTimerCB sees t at or above 1 and unschedules it.
    seekSensor_->schedule();
}

void SoXtViewer::seekTimerCB(void *data, SoSensor *)
{
    auto *self = static_cast<SoXtViewer *>(data);
    float t = 1.0f;
    // t is the elapsed fraction of seekTime_, clamped to 0..1.
    if (self->seekTime_ > 0.0f) {
        t = static_cast<float>((SbTime::getTimeOfDay() - self->seekStart_).getValue() /
                               self->seekTime_);
    }
    t = std::min(1.0f, std::max(0.0f, t));
    if (self->camera_ != NULL) {
        // This is a smoothstep curve: t = 0.25 gives s = 0.15625 and t = 0.5 gives 0.5, so motion
        // starts and stops gently.
        const float s = t * t * (3.0f - 2.0f * t); // ease in and out
        self->camera_->position = self->seekFromPos_ + (self->seekToPos_ - self->seekFromPos_) * s;
        self->camera_->orientation = SbRotation::slerp(self->seekFromRot_, self->seekToRot_, s);
        self->camera_->focalDistance =
            self->seekFromFocal_ + (self->seekToFocal_ - self->seekFromFocal_) * s;
    }
    if (t >= 1.0f) {
        // The isScheduled check covers the immediate case, where the sensor was never scheduled.
        if (self->seekSensor_->isScheduled()) {
            self->seekSensor_->unschedule();
        }
        self->interactiveCountDec();
    }
}
