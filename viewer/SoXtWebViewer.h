// The viewer component of vistrel: a walk viewer with the GIS state of its scene, its dialogs and
// the control link to the control centre.
#pragma once

#include "protocol/ViewerProtocol.h"
#include "viewer/TextureRedirector.h"
#include "viewer/ViewerEnv.h"
#include "viewer/gis/GeoPoint.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SbString.h>
#include <Inventor/Xt/viewers/SoXtWalkViewer.h>

#include <ace/LSOCK_Stream.h>

#include <X11/Intrinsic.h>

#include <map>
#include <string>
#include <vector>

class Area;
class StringRep;
class SoChunk;
class SoDragger;
class SoFieldSensor;
class SoGroup;
class SoInput;
class SoMovingObj;
class SoSensor;
class SoSeparator;
class SoStaticObj;
class SoTimerSensor;
class SoTranslate1Dragger;
class SoWWWInline;
class SoXtDBInfoList;
class SoXtLayerList;
class SoXtMovoList;
class SoXtOLDialog;

// 0: the viewer drives the others (master); 1: it follows (slave).
enum ContrStatus { CS_MASTER = 0, CS_SLAVE = 1 };

// Where the scene shown came from.
enum SceneKind { SCENE_DEFAULT = 0, SCENE_URL = 1, SCENE_WORLD = 2 };

// The lowest camera ceiling, in scene units.
constexpr float MINIMALMAXYCOORD = 1000.0f;
// Slots of the viewer's message table (IDs 0 to 24).
constexpr int VIEWER_MSG_SLOTS = VIEWER_TABLE_SIZE;

class SoXtWebViewer : public SoXtWalkViewer {
public:
    SoXtWebViewer(const ACE_LSOCK_Stream &link, unsigned char vID, ContrStatus status,
                  Widget parent, const char *name, int buildInsideParent,
                  SoXtFullViewer::BuildFlag flag, SoXtViewer::Type type);
    ~SoXtWebViewer() override;

    // Xt input callback of the control socket: executes every waiting message with localChange
    // 0 and ends the process with status 0 when the link is broken.
    static void handle_input(XtPointer viewer, int *fd, XtInputId *id);
    // Button "L": shows the layer list.
    static void changeLayerCB(Widget w, XtPointer viewer, XtPointer callData);
    // Button "S" (slave): toggles following the master; back on, asks for its camera.
    static void toggleSynchModeCB(Widget w, XtPointer viewer, XtPointer callData);

    // --- scene loading ---
    // Loads the scene of url and shows it: 1 shown, 0 not (the old scene stays). A master
    // announces the URL first (when the change is its own).
    int loadNewGraph(const char *url);
    // Installs scene as the new scene graph: 1 installed, 0 refused (the current root is not a
    // separator).
    int setNewGraph(SoSeparator *scene);
    // Reads the scene of url; referenced once, or null after an error dialog.
    SoSeparator *loadScene(const char *url);
    // Reads a "file://" URL; null after an error dialog.
    SoSeparator *readFromFile(const char *url);
    // Reads all of in; null after an error dialog when nothing could be read.
    SoSeparator *makeScene(SoInput &in);
    // Fetches the textures named under group into the texture directory and points the texture
    // nodes at the local copies; seen records the names fetched for this scene.
    void addTex(SoGroup *group, StringRep &seen);
    // base up to and including its last "/", followed by relative, in a static buffer that the
    // next call overwrites. Null when the result would not fit in FULL_URL_MAX bytes.
    static char *makeFullURL(const char *base, const char *relative);
    // Fetch callback of inline nodes: loads the inline scene into node.
    static void fetchInlineCB(const SbString &url, void *viewer, SoWWWInline *node);
    // Shows texture layer index on every tile; indices outside the layer keys are ignored.
    void switchLayerTo(int index);
    // Widens the geographic bounds by a tile (corner in arc-seconds, size in arc-minutes) and
    // recomputes the camera limits.
    void recalculateBounds(GeoPoint corner, int size);
    void cleanupSceneGraph();
    void cleanup();
    void cleanupBounds();
    // Moves point straight down onto the first surface below it: 1 moved, 0 nothing below.
    int pointOnSurface(SbVec3f &point);

    // --- view synchronisation ---
    // Sends this viewer's state (state message, draggers, camera) addressed to vid.
    void sendSynchro(const unsigned char &vid);
    // Sends the camera with the viewer's own vID.
    void sendQuickSynchro();
    // Motion callback of the scene's draggers: a master announces the dragger's x offset.
    static void draggerMovedCB(void *viewer, SoDragger *dragger);

    // Fields (read and written by the tag handlers, the messages and the dialogs).
    int synchMode = 1;
    // Scene origin: arc-seconds (longitude positive west) and the terrain's height units.
    std::int32_t sceneOriginLon = 0, sceneOriginLat = 0, sceneOriginHeight = 0;
    double lonScale = 1.0, latScale = 1.0, heightScale = 1.0;
    std::map<std::string, SoStaticObj *> staticObjects;
    std::map<std::string, SoMovingObj *> movingObjects;
    std::vector<Area *> areas;
    ViewerProtocol protocol;
    SbString currentURL;
    std::string dataRoot;
    unsigned short worldArea[4] = {0, 0, 0, 0};
    std::vector<std::string> *layerKeys = nullptr;
    std::vector<SoChunk *> *chunks = nullptr;
    SoXtOLDialog *openLocationDialog = nullptr;
    SoXtLayerList *layerList = nullptr;
    SoXtDBInfoList *dbInfoList = nullptr;
    SoXtMovoList *movoList = nullptr;
    SoFieldSensor *followSensor = nullptr;
    SoMovingObj *followed = nullptr;
    ContrStatus contrStatus;
    int sceneKind = SCENE_DEFAULT;
    unsigned char vID;
    unsigned char currentLayer = 255;
    float nearDistance = 0.0f, farDistance = 0.0f;
    int varCount = 0, levelCount = 0, columnCount = 0, rowCount = 0;
    int currentVariable = -1, animating = 0, windShown = 0, timeStep = 0, isoVariable = -1;
    std::vector<std::string> *variableNames = nullptr;
    int localChange = 1;
    int boundXMax = 0, boundXMin = 0;
    int volumeCeiling = 0, volumeFloor = 0;
    int boundZMax = 0, boundZMin = 0;
    float boundLonMax = 0, boundLonMin = 0, boundLatMin = 0, boundLatMax = 0;
    unsigned char boundsGiven = 0;
    // GIS_MODE is the radar operator mode: the simulation messages and "F" belong here.
    bool radarOperatorMode = false;

    GeoPoint sceneOrigin() const
    {
        return GeoPoint(sceneOriginLon, sceneOriginLat, sceneOriginHeight);
    }

    // --- GIS tags, terrain tiles and generated worlds (TagParser, Terrain.cpp, TagHooks.cpp) ---
    friend class TagParser;
    // Takes over tiles: places each tile relative to the scene origin, loads its elevation
    // tile, adds it to the scene, and sets the camera's floor to the highest terrain point and
    // its ceiling to three times that (at least MINIMALMAXYCOORD).
    void setChunks(std::vector<SoChunk *> *tiles);
    // Puts the viewer's own camera over the tiles: at the ceiling above the south edge, looking
    // north and down. A scene with a camera of its own keeps that camera's view.
    void viewTerrain();
    // Forgets the tiles (they belong to the scene graph) and the scene's weather file name.
    void releaseSceneTags();
    // Generates and shows the world of area (west edge, north edge, east-west and north-south
    // extent, arc-minutes) with data from GIS_SB_ROOT; announces nothing.
    void buildNewWorld(unsigned short *area);
    // Tag hooks: the tag parser hands each object and the weather file over to these.
    // GIS_Object: object is the tag's separator, its first child the Info holding position;
    // the Info becomes a translation to the position, put onto the terrain.
    void objectTagged(SoSeparator *object, const GeoPoint &position);
    // GIS_V5DFile: the weather file of the scene (at most 511 characters).
    void v5dFileTagged(const std::string &path);
    // The weather file named by the current scene; empty when it names none.
    std::string v5dFileName;

protected:
    void redraw() override;
    void openViewerHelpCard() override;

private:
    void addPushButton(const char *letter, XtCallbackProc cb);
    static void traceCB(TraceEvent event, const ViewerHeader &header, void *viewer);

    SoTimerSensor *weatherTimer = nullptr;
    XtInputId inputId = 0;
};

// The viewer's weather timer callback, run every 0.33 s for the life of the process.
void timeChangedCB(void *viewer, SoSensor *sensor);
