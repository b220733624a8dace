// The viewer's simulated objects: the two tables, following a moving object with the camera,
// pausing and resuming all motion, and the moving-object list.
#include "viewer/SoXtWebViewer.h"

#include "protocol/SimMessages.h"
#include "viewer/objects/SoActiveTranslation.h"
#include "viewer/objects/SoMovingObj.h"
#include "viewer/objects/SoStaticObj.h"
#include "viewer/objects/SoXtMovoList.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/engines/SoInterpolateVec3f.h>
#include <Inventor/engines/SoOneShot.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/sensors/SoFieldSensor.h>

#include <ace/Message_Block.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// rint(v) as a 32-bit integer; values beyond its range (or not numbers) are clamped, since the
// scales come from scene files.
std::int32_t roundToInt32(double v)
{
    // Only NaN compares unequal to itself, and it maps to 0.
    if (!(v == v))
        return 0;
    v = std::rint(v);
    // Clamping before the cast avoids converting an out-of-range double to an integer.
    if (v >= double(INT32_MAX))
        return INT32_MAX;
    if (v <= double(INT32_MIN))
        return INT32_MIN;
    return static_cast<std::int32_t>(v);
}

// Takes child out of group when it is one of its children.
void detach(SoGroup *group, SoNode *child)
{
    // findChild gives a negative index for a node that is not a child, so detaching twice does
    // nothing.
    const int index = group->findChild(child);
    if (index >= 0)
        group->removeChild(index);
}

} // namespace

void SoXtWebViewer::registerSimMessages()
{
    protocol.addMsgType(MSG_NGRND, new msgNGRND(this));
    protocol.addMsgType(MSG_NAIRB, new msgNAIRB(this));
    protocol.addMsgType(MSG_ABUPD, new msgABUPD(this));
    protocol.addMsgType(MSG_ABMOVE, new msgABMOVE(this));
    protocol.addMsgType(MSG_SHOW, new msgSHOW(this));
    protocol.addMsgType(MSG_HIDE, new msgHIDE(this));
    protocol.addMsgType(MSG_PAUSE, new msgPAUSE(this));
    protocol.addMsgType(MSG_RESUME, new msgRESUME(this));
    protocol.addMsgType(MSG_FOLLOW, new msgFOLLOW(this));
    protocol.addMsgType(MSG_CSUPD, new msgCSUPD(this));
    // Adds the button "F", which opens the list of moving objects.
    addPushButton("F", showMovoListCB);
}

// Returns -1 for a null object, a name already in the table, or a scene root that is not a group.
// Otherwise it adds the object under the root and returns 1.
int SoXtWebViewer::addStaticObj(SoStaticObj *obj)
{
    SoNode *root = getSceneGraph();
    if (obj == nullptr || staticObjects.count(obj->name) != 0 || root == nullptr ||
        !root->isOfType(SoGroup::getClassTypeId()))
        return -1;
    static_cast<SoGroup *>(root)->addChild(obj);
    staticObjects[obj->name] = obj;
    return 1;
}

// Follows the same rules as addStaticObj and also puts the name into the moving-object list.
int SoXtWebViewer::addMovingObj(SoMovingObj *obj)
{
    SoNode *root = getSceneGraph();
    if (obj == nullptr || movingObjects.count(obj->name) != 0 || root == nullptr ||
        !root->isOfType(SoGroup::getClassTypeId()))
        return -1;
    static_cast<SoGroup *>(root)->addChild(obj);
    movingObjects[obj->name] = obj;
    movoList->addName(obj->name);
    return 1;
}

// Applies the same conversion as featurequery::sceneToGeo (x to longitude, z to latitude, y to
// height), but clamps out-of-range results instead of failing.
std::string SoXtWebViewer::movoLabel(const SoMovingObj *obj) const
{
    const SbVec3f t = obj->motion->translation.getValue();
    const GeoPoint at(
        roundToInt32(double(sceneOriginLon) - std::rint(t[0] * 3600.0 / lonScale)),
        roundToInt32(double(sceneOriginLat) - std::rint(t[2] * 3600.0 / latScale)),
        roundToInt32(std::rint(t[1] * 100.0 / heightScale) + double(sceneOriginHeight)));
    return at.longString() + obj->speedText;
}

void SoXtWebViewer::followMovo(const std::string &name)
{
    ViewerMsg *follow = nullptr;
    // The follow request goes out to the other side only when this viewer is not a slave and the
    // change was made locally. The message carries the name with its NUL.
    if (contrStatus != CS_SLAVE && localChange == 1 &&
        protocol.getMsgType(MSG_FOLLOW, follow) == PS_OK) {
        ACE_Message_Block *block = new ACE_Message_Block(name.size() + 1);
        std::memcpy(block->wr_ptr(), name.c_str(), name.size() + 1);
        block->wr_ptr(name.size() + 1);
        follow->set(block);
        // Releases this function's reference once the block has been handed to the message.
        block->release();
        protocol.sendMsg(MSG_FOLLOW);
    }

    const auto found = movingObjects.find(name);
    // An unknown name ends any current following. The camera is released, the label removed, the
    // sensor deleted and automatic redraw restored.
    if (found == movingObjects.end()) {
        if (followed != nullptr) {
            followed->camera = nullptr;
            detach(followed, followed->label);
            followed = nullptr;
            delete followSensor;
            followSensor = nullptr;
            redraw();
            setAutoRedraw(TRUE);
        }
        return;
    }
    SoMovingObj *obj = found->second;
    // An invisible object is refused with a dialog, and any current following stays as it is.
    if (!obj->visible) {
        SoXt::createSimpleErrorDialog(getWidget(), "Follow Mode Warning",
                                      "Cannot follow invisible object referred to as",
                                      name.c_str());
        return;
    }
    if (obj == followed)
        return;
    // The previous target loses the camera and its label. Its sensor is replaced below.
    if (followed != nullptr) {
        followed->camera = nullptr;
        detach(followed, followed->label);
    }
    followed = obj;
    SoCamera *camera = getCamera();
    obj->camera = camera;
    const SbVec3f at = obj->motion->translation.getValue();
    if (camera != nullptr) {
        // The camera is placed at the offset camDist from the object and aimed at it only here.
        // Afterwards the sensor moves the camera's position without aiming it again.
        camera->position.setValue(at + SoMovingObj::camDist);
        camera->pointAt(at);
    }
    obj->setLabelText(movoLabel(obj));
    obj->addChild(obj->label);
    // At most one follow sensor exists, so the old one is deleted before the new one is attached.
    delete followSensor;
    followSensor = new SoFieldSensor(movoSensorCB, obj);
    followSensor->attach(&obj->motion->translation);
    // While following, redraws come from the sensor callback instead of automatic redraw.
    setAutoRedraw(FALSE);
    redraw();
}

void SoXtWebViewer::movoSensorCB(void *data, SoSensor *)
{
    // data is the followed object that was passed when the sensor was created.
    SoMovingObj *obj = static_cast<SoMovingObj *>(data);
    SoXtWebViewer *v = obj->viewer;
    v->setAutoRedraw(FALSE);
    // For an invisible object the camera stays put and nothing is redrawn, but automatic redraw
    // stays off.
    if (!obj->visible)
        return;
    const SbVec3f at = obj->motion->translation.getValue();
    if (obj->camera != nullptr)
        obj->camera->position.setValue(at + SoMovingObj::camDist);
    obj->setLabelText(v->movoLabel(obj));
    v->redraw();
}

void SoXtWebViewer::pauseMovObjs()
{
    // Pauses every moving object, whether it is followed or not.
    for (auto &entry : movingObjects)
        entry.second->motion->pause();
}

void SoXtWebViewer::resumeMovObjs()
{
    // Resumes every moving object, whether it is followed or not.
    for (auto &entry : movingObjects)
        entry.second->motion->resume();
}

void SoXtWebViewer::showMovoListCB(Widget, XtPointer data, XtPointer)
{
    // data must be the viewer that owns the list.
    static_cast<SoXtWebViewer *>(data)->movoList->show();
}

void SoXtWebViewer::resetMovoList()
{
    // There is nothing to reset before the list exists.
    if (movoList == nullptr)
        return;
    movoList->hide();
    movoList->reset();
}
