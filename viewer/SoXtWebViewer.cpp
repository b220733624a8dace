// The viewer component: construction, the control link, the redraw override and the buttons.
#include "viewer/SoXtWebViewer.h"

#include "protocol/msgANIMATE.h"
#include "protocol/msgCAMP.h"
#include "protocol/msgDRAG.h"
#include "protocol/msgMOVEPL.h"
#include "protocol/msgNURL.h"
#include "protocol/msgNWRL.h"
#include "protocol/msgQSYNC.h"
#include "protocol/msgROLE.h"
#include "protocol/msgSHOWISO.h"
#include "protocol/msgSHOWSLICE.h"
#include "protocol/msgSHOWWIND.h"
#include "protocol/msgSLAY.h"
#include "protocol/msgSYNCI.h"
#include "protocol/msgSYNCR.h"
#include "viewer/dialogs/SoXtLayerList.h"
#include "viewer/dialogs/SoXtOLDialog.h"
#include "viewer/gis/Area.h"
#include "viewer/net/WebNode.h"
#include "viewer/objects/SoXtMovoList.h"
#include "viewer/terrain/TerrainLoader.h"
#include "viewer/weather/SoXtVariableList.h"
#include "viewer/weather/WeatherClasses.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoSceneManager.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoWWWInline.h>
#include <Inventor/sensors/SoFieldSensor.h>
#include <Inventor/sensors/SoTimerSensor.h>

#include <Xm/PushBG.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

unsigned char viewerOwnVID(const SoXtWebViewer *viewer)
{
    return viewer->vID;
}

SoXtWebViewer::SoXtWebViewer(const ACE_LSOCK_Stream &link, unsigned char id, ContrStatus status,
                             Widget parent, const char *name, int buildInsideParent,
                             SoXtFullViewer::BuildFlag flag, SoXtViewer::Type type)
    : SoXtWalkViewer(parent, name, buildInsideParent != 0, flag, type),
      protocol(link, VIEWER_MSG_SLOTS), contrStatus(status), vID(id)
{
    openLocationDialog = new SoXtOLDialog(this, getWidget(), nullptr, TRUE);
    const std::vector<std::string> none{"(none)"};
    movoList = new SoXtMovoList(none, this, getParentWidget(), nullptr, TRUE);
    layerList = new SoXtLayerList(none, this, getParentWidget(), nullptr, TRUE);
    layerKeys = new std::vector<std::string>{"none"};
    chunks = new std::vector<SoChunk *>();

    if (contrStatus == CS_SLAVE) {
        setTitle("GIS Slave Browser");
        setIconTitle("Slave Browser");
        setViewing(FALSE);
    } else {
        setTitle("GIS Master Browser");
        setIconTitle("Master Browser");
        setViewing(TRUE);
    }

    // Weather display: no file yet; a master gets the variable lists and its buttons.
    initWeatherClasses();
    v5dInitStruct(&weatherFile);
    if (contrStatus == CS_MASTER)
        addMasterControls();
    else
        synchButton = addPushButton("S", toggleSynchModeCB);

    // Simulated objects glide on Coin's real-time clock. Left to itself, every frame drawn
    // advances that clock, which moves the objects, which asks for the next frame: the viewer
    // would draw (and a master announce) as fast as it can. The clock ticks at the frame rate
    // instead, so that motion gives at most one frame per tick and a still scene none.
    SoSceneManager::enableRealTimeUpdate(FALSE);
    SoDB::setRealTimeInterval(SbTime(1.0 / viewerenv::frameRate(std::getenv("GIS_FRAME_RATE"))));

    weatherTimer = new SoTimerSensor(timeChangedCB, this);
    weatherTimer->setInterval(SbTime(0.33));
    weatherTimer->schedule();

    SoWWWInline::setFetchURLCallBack(fetchInlineCB, this);

    protocol.addMsgType(MSG_CAMP, new msgCAMP(this, vID));
    protocol.addMsgType(MSG_NURL, new msgNURL(this));
    protocol.addMsgType(MSG_SLAY, new msgSLAY(this, vID));
    protocol.addMsgType(MSG_NWRL, new msgNWRL(this, vID));
    protocol.addMsgType(MSG_SYNCR, new msgSYNCR(this, vID));
    protocol.addMsgType(MSG_SYNCI, new msgSYNCI(this, vID));
    protocol.addMsgType(MSG_QSYNC, new msgQSYNC(this, vID));
    protocol.addMsgType(MSG_DRAG, new msgDRAG(this));
    protocol.addMsgType(MSG_ANIMATE, new msgANIMATE(this, vID));
    protocol.addMsgType(MSG_SHOWSLICE, new msgSHOWSLICE(this, vID));
    protocol.addMsgType(MSG_SHOWISO, new msgSHOWISO(this, vID));
    protocol.addMsgType(MSG_SHOWWIND, new msgSHOWWIND(this, vID));
    protocol.addMsgType(MSG_MOVEPL, new msgMOVEPL(this, vID));
    protocol.addMsgType(MSG_ROLE, new msgROLE(this, vID));

    radarOperatorMode = viewerenv::isRadarOperatorMode(std::getenv("GIS_MODE"));
    if (radarOperatorMode)
        registerSimMessages();

    if (viewerenv::traceEnabled())
        protocol.setTracer(traceCB, this);

    inputId = XtAppAddInput(SoXt::getAppContext(), protocol.getStream().get_handle(),
                            reinterpret_cast<XtPointer>(XtInputReadMask), handle_input, this);

    float nearD, farD;
    if (viewerenv::parseClipping(std::getenv("GIS_CLIPPING"), nearD, farD)) {
        nearDistance = nearD;
        farDistance = farD;
        setAutoClipping(FALSE);
    }
    float stereo;
    if (viewerenv::parseStereo(std::getenv("GIS_STEREO"), stereo)) {
        setStereoOffset(getStereoOffset() * stereo);
        setStereoViewing(TRUE);
    }

    setTransparencyType(static_cast<SoGLRenderAction::TransparencyType>(2));

    // Every fetch of the viewer is counted on the status line.
    loadProgress.setChanged([this]() { showLoadStatus(); });
    WebNode::setObserver(&loadProgress);
}

SoXtWebViewer::~SoXtWebViewer()
{
    if (inputId != 0)
        XtRemoveInput(inputId);
    if (WebNode::getObserver() == &loadProgress)
        WebNode::setObserver(nullptr);
    if (statusTimer != 0)
        XtRemoveTimeOut(statusTimer);
    delete terrainLoader;
    terrainLoader = nullptr;
    delete weatherTimer;
    delete openLocationDialog;
    delete layerList;
    delete movoList;
    for (Area *a : areas)
        delete a;
    delete layerKeys;
    releaseSceneTags();
    delete chunks;
    delete variableNames;
    delete sliceList;
    delete isoList;
    if (weatherFile.OpenMode == 'r')
        v5dCloseFile(&weatherFile);
    delete followSensor;
    cleanupSceneGraph();
    for (int id = 0; id < VIEWER_MSG_SLOTS; ++id) {
        ViewerMsg *handler = nullptr;
        if (protocol.getMsgType(static_cast<unsigned char>(id), handler) == PS_OK)
            delete handler;
    }
}

Widget SoXtWebViewer::addPushButton(const char *letter, XtCallbackProc cb)
{
    Widget parent = getAppPushButtonParent();
    XmString label = XmStringCreateLocalized(const_cast<char *>(letter));
    Arg args[1];
    XtSetArg(args[0], XmNlabelString, label);
    Widget button = XmCreatePushButtonGadget(parent, const_cast<char *>(letter), args, 1);
    XmStringFree(label);
    XtAddCallback(button, XmNactivateCallback, cb, this);
    addAppPushButton(button);
    return button;
}

void SoXtWebViewer::handle_input(XtPointer data, int *, XtInputId *)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    // A camera the user has just moved may still wait for its frame, and the redraw below,
    // taken for the received messages' own, replaces that frame: announce the camera now,
    // before the messages can move it.
    v->clampCamera();
    v->announceOwnCamera();
    v->setAutoRedraw(FALSE);
    v->localChange = 0;
    if (v->protocol.processAllMsgs() == PS_READ_ERROR)
        std::exit(0);
    v->redraw();
    // Whatever the messages did to the camera came from the others: not ours to announce.
    v->rememberCamera();
    v->localChange = 1;
    v->setAutoRedraw(TRUE);
}

bool SoXtWebViewer::readCamera(float values[7])
{
    const SoCamera *camera = getCamera();
    if (camera == nullptr)
        return false;
    const SbVec3f p = camera->position.getValue();
    for (int i = 0; i < 3; ++i)
        values[i] = p[i];
    camera->orientation.getValue().getValue(values[3], values[4], values[5], values[6]);
    return true;
}

void SoXtWebViewer::rememberCamera()
{
    cameraKnown = readCamera(knownCamera);
}

void SoXtWebViewer::announceOwnCamera()
{
    if (contrStatus != CS_MASTER || localChange != 1 || followed != nullptr)
        return;
    float now[7];
    if (!readCamera(now))
        return;
    // Frames drawn for moving objects, the weather or a window exposure leave the camera as
    // it was: the others have it already.
    if (cameraKnown && std::memcmp(now, knownCamera, sizeof now) == 0)
        return;
    protocol.sendMsg(MSG_CAMP);
    std::memcpy(knownCamera, now, sizeof now);
    cameraKnown = true;
}

void SoXtWebViewer::clampCamera()
{
    SoCamera *camera = getCamera();
    if (boundsGiven && camera != nullptr) {
        const SbVec3f old = camera->position.getValue();
        SbVec3f p = old;
        float lo[3] = {float(boundXMin), float(volumeFloor), float(boundZMin)};
        float hi[3] = {float(boundXMax), float(volumeCeiling), float(boundZMax)};
        if (terrainLoading) {
            // The heights are not known yet: the camera is held vertically once they are.
            lo[1] = -std::numeric_limits<float>::max();
            hi[1] = std::numeric_limits<float>::max();
        }
        for (int i = 0; i < 3; ++i) {
            if (p[i] < lo[i])
                p[i] = lo[i];
            if (p[i] > hi[i])
                p[i] = hi[i];
        }
        // Writing an unchanged position would only schedule another redraw.
        if (p != old)
            camera->position.setValue(p);
    }
}

void SoXtWebViewer::redraw()
{
    clampCamera();
    announceOwnCamera();
    SoXtWalkViewer::redraw();
}

void SoXtWebViewer::actualRedraw()
{
    SoXtWalkViewer::actualRedraw();
    if (!glWarmedUp) {
        glWarmedUp = true;
        statusBar.warmUp(getGLRenderAction(), getViewportRegion());
    }
    if (statusBar.isShown())
        statusBar.render(getGLRenderAction(), getViewportRegion());
}

void SoXtWebViewer::showLoadStatus()
{
    const std::string line = loadProgress.text();
    if (line == statusBar.getText())
        return;
    statusBar.setText(line);
    if (statusTimer != 0) {
        XtRemoveTimeOut(statusTimer);
        statusTimer = 0;
    }
    // What went wrong stays a few seconds after the load ends, then the line goes.
    if (!loadProgress.active() && !line.empty() && SoXt::getAppContext() != nullptr)
        statusTimer = XtAppAddTimeOut(SoXt::getAppContext(), 5000, clearLoadStatusCB, this);
    scheduleRedraw();
}

void SoXtWebViewer::clearLoadStatusCB(XtPointer data, XtIntervalId *)
{
    auto *v = static_cast<SoXtWebViewer *>(data);
    v->statusTimer = 0;
    if (v->loadProgress.active())
        return;
    v->loadProgress.clear();
    v->showLoadStatus();
}

void SoXtWebViewer::openViewerHelpCard()
{
    if (contrStatus == CS_SLAVE)
        SoXt::createSimpleErrorDialog(getWidget(), "Error",
                                      "Slave viewers must not change the scene graph");
    else
        openLocationDialog->show();
}

void SoXtWebViewer::changeLayerCB(Widget, XtPointer data, XtPointer)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    v->layerList->show();
}

void SoXtWebViewer::traceCB(TraceEvent event, const ViewerHeader &header, void *data)
{
    const SoXtWebViewer *v = static_cast<const SoXtWebViewer *>(data);
    const char *what = "";
    switch (event) {
    case TRACE_EXECUTED:
        what = (header.vID() & v->vID) != 0 ? "received, executed (addressed)"
                                            : "received, executed (not addressed)";
        break;
    case TRACE_DISCARDED:
        what = "received, discarded (no handler)";
        break;
    case TRACE_READ_ERROR:
        what = "received, not executed (bad payload)";
        break;
    case TRACE_SENT:
        what = "sent";
        break;
    case TRACE_SEND_ERROR:
        what = "send failed";
        break;
    }
    std::fprintf(stderr, "vistrel[%u]: id=%u vid=%u len=%d %s\n", v->vID, header.msgID(),
                 header.vID(), header.length(), what);
}
