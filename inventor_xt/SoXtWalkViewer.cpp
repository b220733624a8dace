// SoXtWalkViewer: walking, turning, sliding and tilting with an upright camera.
#include <Inventor/Xt/viewers/SoXtWalkViewer.h>

#include <Inventor/events/SoLocation2Event.h>
#include <Inventor/events/SoMouseButtonEvent.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/sensors/SoTimerSensor.h>

#include <algorithm>
#include <cmath>

namespace {

// Stops the pitch one degree short of straight up or down, so that the view direction keeps a
// horizontal part and the heading stays defined.
const float maxPitch = float(M_PI / 2.0 - M_PI / 180.0); // within 1 degree of the vertical
// At a pointer offset of a full window width, yaw changes by pi/2 each second. At half the width
// it changes by pi/4.
const float turnRate = float(M_PI / 2.0);                // radians per second at full offset
// Each wheel click tilts by this angle. Like the drag tilt, it goes through tiltCamera's clamp.
const float wheelTilt = float(M_PI / 90.0);              // 2 degrees per wheel step

// Upright orientation looking along yaw (about +y, 0 = looking along -z) and pitch (up > 0).
SbRotation uprightRotation(float yaw, float pitch)
{
    // Inventor composes rotations left to right, so the pitch about x is applied before the turn
    // about world y. The camera's side axis therefore stays horizontal, and no roll is ever
    // produced.
    return SbRotation(SbVec3f(1.0f, 0.0f, 0.0f), pitch) *
           SbRotation(SbVec3f(0.0f, 1.0f, 0.0f), yaw);
}

// Recovers yaw and pitch from the camera's current orientation by rotating the view direction -z.
// Looking along -z gives yaw atan2(0, 1) = 0. Looking along -x gives atan2(1, 0) = pi/2, which
// matches the heading (-sin yaw, 0, -cos yaw) used in walkStep.
void viewAngles(const SoCamera *camera, float &yaw, float &pitch)
{
    SbVec3f d;
    camera->orientation.getValue().multVec(SbVec3f(0.0f, 0.0f, -1.0f), d);
    d.normalize();
    // Clamped because rounding after normalize can leave |d[1]| slightly above 1, where asin would
    // return NaN.
    pitch = std::asin(std::max(-1.0f, std::min(1.0f, d[1])));
    const float horizontal = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    // Near the vertical, x and z are only rounding noise, so atan2 of them would give an arbitrary
    // heading.
    if (horizontal < 1.0e-6f) {
        // Looking straight up or down: take the heading from the camera's up vector.
        SbVec3f up;
        camera->orientation.getValue().multVec(SbVec3f(0.0f, 1.0f, 0.0f), up);
        // Looking up, the camera's up vector points opposite the heading. Looking down, it points
        // along it. The sign folds both cases into one atan2: at pitch +90 and yaw 0 the up vector
        // is +z, giving atan2(0, 1) = 0.
        const float sign = d[1] > 0.0f ? 1.0f : -1.0f;
        yaw = std::atan2(sign * up[0], sign * up[2]);
    } else {
        yaw = std::atan2(-d[0], -d[2]);
    }
}

} // namespace

SoXtWalkViewer::SoXtWalkViewer(Widget parent, const char *name, SbBool buildInsideParent,
                               SoXtFullViewer::BuildFlag flag, SoXtViewer::Type type)
    : SoXtWalkViewer(parent, name, buildInsideParent, flag, type, TRUE)
{
}

// The base is built with FALSE as its last argument. The widget is built by constructorCommon, and
// only when buildNow is set.
SoXtWalkViewer::SoXtWalkViewer(Widget parent, const char *name, SbBool buildInsideParent,
                               SoXtFullViewer::BuildFlag flag, SoXtViewer::Type type,
                               SbBool buildNow)
    : SoXtFullViewer(parent, name, buildInsideParent, flag, type, FALSE)
{
    constructorCommon(buildNow);
}

void SoXtWalkViewer::constructorCommon(SbBool buildNow)
{
    setClassName("SoXtWalkViewer");
    // The timer passes this viewer to walkTimerCB. It is scheduled only while walking, so it is
    // the only thing that moves the camera while the pointer is held still.
    walkSensor_ = new SoTimerSensor(walkTimerCB, this);
    // 30 ticks per second. walkStep measures the real time elapsed, so late ticks still give the
    // right distance, up to its 0.25 s cap.
    walkSensor_->setInterval(1.0 / 30.0);
    if (buildNow) {
        setBaseWidget(buildWidget(getParentWidget()));
    }
}

SoXtWalkViewer::~SoXtWalkViewer()
{
    delete walkSensor_;
}

// Rebuilds the orientation from yaw and clamped pitch, so any roll the camera had is dropped as
// well. Example: at 88 degrees pitch, +2 degrees gives 90, which is clamped to 89.
void SoXtWalkViewer::tiltCamera(float angle)
{
    SoCamera *camera = getCamera();
    if (camera == NULL) {
        return;
    }
    float yaw = 0.0f, pitch = 0.0f;
    viewAngles(camera, yaw, pitch);
    pitch = std::max(-maxPitch, std::min(maxPitch, pitch + angle));
    camera->orientation = uprightRotation(yaw, pitch);
}

// Straightens the camera at the start of every drag. The field is written only if it differs
// beyond the tolerance, so an already upright camera causes no field change.
void SoXtWalkViewer::makeUpright()
{
    SoCamera *camera = getCamera();
    if (camera == NULL) {
        return;
    }
    float yaw = 0.0f, pitch = 0.0f;
    viewAngles(camera, yaw, pitch);
    pitch = std::max(-maxPitch, std::min(maxPitch, pitch));
    const SbRotation upright = uprightRotation(yaw, pitch);
    if (!upright.equals(camera->orientation.getValue(), 1.0e-6f)) {
        camera->orientation = upright;
    }
}

void SoXtWalkViewer::setViewing(SbBool onOrOff)
{
    // Leaving viewing ends any drag first. The timer and the interactive count are then released
    // before the base changes state.
    if (!onOrOff) {
        stopMode();
    }
    SoXtFullViewer::setViewing(onOrOff);
}

void SoXtWalkViewer::setCamera(SoCamera *newCamera)
{
    // The current mode is ended on the old camera, including the walk's final step, before the
    // base installs the new one.
    stopMode();
    SoXtFullViewer::setCamera(newCamera);
}

// walkSpeed_ above zero overrides the scene size. Otherwise the length of the bounding box
// diagonal is cached until startMode clears it, with 10 as the fallback for an empty or flat box.
// Example: a 3 x 4 x 0 box gives 5 units per second at full offset.
float SoXtWalkViewer::sceneSpeed()
{
    if (walkSpeed_ > 0.0f) {
        return walkSpeed_;
    }
    if (cachedSceneSize_ <= 0.0f) {
        SbBox3f box = getSceneBoundingBox();
        if (!box.isEmpty()) {
            float dx = 0.0f, dy = 0.0f, dz = 0.0f;
            box.getSize(dx, dy, dz);
            cachedSceneSize_ = std::sqrt(dx * dx + dy * dy + dz * dz);
        }
        if (cachedSceneSize_ <= 0.0f) {
            cachedSceneSize_ = 10.0f;
        }
    }
    // A full-window offset crosses the scene in a second.
    return cachedSceneSize_;
}

// Without a camera no mode starts, so interactiveCountInc is not called and stopMode has nothing
// to undo. Only walking uses the timer. Sliding and tilting move the camera only on pointer
// motion.
void SoXtWalkViewer::startMode(Mode newMode, const SbVec2s &pos)
{
    if (getCamera() == NULL) {
        return;
    }
    stopMode();
    mode_ = newMode;
    startPos_ = pos;
    currentPos_ = pos;
    // The first walk step then measures its time from the press.
    lastStep_ = SbTime::getTimeOfDay();
    // Forces sceneSpeed to measure the scene again for this drag.
    cachedSceneSize_ = 0.0f;
    interactiveCountInc();
    makeUpright();
    if (mode_ == WALKING) {
        walkSensor_->schedule();
    }
}

void SoXtWalkViewer::stopMode()
{
    // The IDLE guard keeps interactiveCountDec paired with the one interactiveCountInc in
    // startMode, even when stopMode is called with no drag running.
    if (mode_ == IDLE) {
        return;
    }
    if (mode_ == WALKING) {
        walkStep(); // the distance covered since the last tick
    }
    if (walkSensor_->isScheduled()) {
        walkSensor_->unschedule();
    }
    mode_ = IDLE;
    interactiveCountDec();
}

void SoXtWalkViewer::walkStep()
{
    SoCamera *camera = getCamera();
    const SbTime now = SbTime::getTimeOfDay();
    // The cap of 0.25 s keeps a stalled timer from throwing the camera far. A zero or negative
    // gap, such as two calls in the same clock tick, does nothing.
    const float dt = std::min(0.25f, static_cast<float>((now - lastStep_).getValue()));
    lastStep_ = now;
    if (camera == NULL || dt <= 0.0f) {
        return;
    }
    const SbVec2s size = getGlxSize();
    const float width = size[0] > 0 ? size[0] : 1.0f;
    const float height = size[1] > 0 ? size[1] : 1.0f;
    // Offsets from the press point as fractions of the window; y grows upward.
    const float forward = (currentPos_[1] - startPos_[1]) / height;
    // Example: press at (100, 100), pointer at (400, 160), window 600 x 600. Then forward = 0.1
    // and right = 0.5, and a 1/30 s tick moves 0.1 x speed / 30 and turns about 0.026 rad. Offsets
    // are not clamped, so dragging past the window edge exceeds 1.
    const float right = (currentPos_[0] - startPos_[0]) / width;
    if (forward == 0.0f && right == 0.0f) {
        return;
    }
    float yaw = 0.0f, pitch = 0.0f;
    viewAngles(camera, yaw, pitch);
    // A positive offset to the right lowers yaw, which turns the view toward the right.
    yaw -= right * turnRate * dt;
    // The heading has no vertical part, so walking never changes height, whatever the pitch.
    const SbVec3f heading(-std::sin(yaw), 0.0f, -std::cos(yaw));
    if (forward != 0.0f) {
        camera->position = camera->position.getValue() + heading * (forward * sceneSpeed() * dt);
    }
    if (right != 0.0f) {
        // Pitch is kept as it was. Only the heading changes.
        camera->orientation = uprightRotation(yaw, pitch);
    }
}

// Moves the camera by the pointer's motion since currentPos_. The caller then stores the new
// position, so each motion event applies only its own delta.
void SoXtWalkViewer::slide(const SbVec2s &pos)
{
    SoCamera *camera = getCamera();
    if (camera == NULL) {
        return;
    }
    const SbVec2s size = getGlxSize();
    const float height = size[1] > 0 ? size[1] : 1.0f;
    // Scene units per pixel at the focal distance.
    float unitsPerPixel = 0.0f;
    if (camera->isOfType(SoPerspectiveCamera::getClassTypeId())) {
        const float angle = static_cast<SoPerspectiveCamera *>(camera)->heightAngle.getValue();
        // Example: focal distance 10 and height angle pi/4 give 2 x 10 x tan(pi/8), about 8.28
        // units over 600 pixels, or about 0.0138 units per pixel.
        unitsPerPixel = 2.0f * camera->focalDistance.getValue() * std::tan(angle / 2.0f) / height;
    } else if (camera->isOfType(SoOrthographicCamera::getClassTypeId())) {
        unitsPerPixel = static_cast<SoOrthographicCamera *>(camera)->height.getValue() / height;
    } else {
        unitsPerPixel = sceneSpeed() / height;
    }
    const float dx = float(pos[0] - currentPos_[0]);
    const float dy = float(pos[1] - currentPos_[1]);
    SbVec3f rightVector;
    camera->orientation.getValue().multVec(SbVec3f(1.0f, 0.0f, 0.0f), rightVector);
    // Flattened so that horizontal dragging never changes height. Vertical motion comes only from
    // dy along world y. The length check skips normalizing a zero vector.
    rightVector[1] = 0.0f;
    if (rightVector.length() > 0.0f) {
        rightVector.normalize();
    }
    // The scene follows the pointer: the camera moves the other way.
    const SbVec3f move =
        rightVector * (-dx * unitsPerPixel) + SbVec3f(0.0f, 1.0f, 0.0f) * (-dy * unitsPerPixel);
    camera->position = camera->position.getValue() + move;
}

SbBool SoXtWalkViewer::processViewerEvent(const SoEvent *event)
{
    if (event->isOfType(SoMouseButtonEvent::getClassTypeId())) {
        const auto *button = static_cast<const SoMouseButtonEvent *>(event);
        const bool down = button->getState() == SoButtonEvent::DOWN;
        switch (button->getButton()) {
        case SoMouseButtonEvent::BUTTON1:
            if (down) {
                // Ctrl takes precedence over Shift. A plain left press walks.
                startMode(event->wasCtrlDown() ? SLIDING
                                               : (event->wasShiftDown() ? TILTING : WALKING),
                          event->getPosition());
            } else {
                // The release point is stored first, so the walk's final step in stopMode uses
                // where the pointer ended.
                currentPos_ = event->getPosition();
                stopMode();
            }
            return TRUE;
        case SoMouseButtonEvent::BUTTON2:
            if (down) {
                startMode(SLIDING, event->getPosition());
            } else {
                // Any mode ends here, including one that the left button started.
                stopMode();
            }
            return TRUE;
        case SoMouseButtonEvent::BUTTON4:
            if (down) {
                tiltCamera(wheelTilt);
            }
            return TRUE;
        case SoMouseButtonEvent::BUTTON5:
            if (down) {
                tiltCamera(-wheelTilt);
            }
            return TRUE;
        // Other buttons return FALSE, which leaves them to the base viewer.
        default:
            return FALSE;
        }
    }
    if (event->isOfType(SoLocation2Event::getClassTypeId())) {
        const SbVec2s pos = event->getPosition();
        switch (mode_) {
        case WALKING:
            // The step runs before the offset is updated. The time since the last tick is
            // therefore covered at the offset that was in force during it.
            walkStep();
            currentPos_ = pos;
            return TRUE;
        case SLIDING:
            slide(pos);
            currentPos_ = pos;
            return TRUE;
        case TILTING: {
            const SbVec2s size = getGlxSize();
            const float height = size[1] > 0 ? size[1] : 1.0f;
            // A drag over the full window height tilts by pi/2. Example: 60 pixels in a 600-pixel
            // window give 0.1 x pi/2, about 9 degrees.
            tiltCamera(float(pos[1] - currentPos_[1]) / height * float(M_PI / 2.0));
            currentPos_ = pos;
            return TRUE;
        }
        case IDLE:
            return FALSE;
        }
    }
    return FALSE;
}

void SoXtWalkViewer::walkTimerCB(void *data, SoSensor *)
{
    // data is the viewer registered with the sensor in constructorCommon.
    static_cast<SoXtWalkViewer *>(data)->walkStep();
}

void SoXtWalkViewer::openViewerHelpCard()
{
    showHelpText("Walk Viewer Help",
                 "Left button drag: walk forward and back (up/down), turn (left/right).\n"
                 "Middle button drag, or Ctrl + left: slide sideways, raise and lower.\n"
                 "Shift + left drag, or the mouse wheel: tilt the view up and down.\n"
                 "Escape toggles between picking and viewing; right button: the menu.");
}
