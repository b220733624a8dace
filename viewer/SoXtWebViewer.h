// The viewer component of vistrel: a walk viewer with the GIS state of its scene, its dialogs and
// the control link to the control centre.
#pragma once

#include "protocol/ViewerProtocol.h"
#include "viewer/TextureRedirector.h"
#include "viewer/ViewerEnv.h"
#include "viewer/gis/GeoPoint.h"
#include "viewer/loading/LoadProgress.h"
#include "viewer/loading/LoadStatusBar.h"
#include "viewer/weather/v5d.h"

#include <Inventor/SbLinear.h>
#include <Inventor/SbString.h>
#include <Inventor/Xt/viewers/SoXtWalkViewer.h>

#include <ace/LSOCK_Stream.h>

#include <X11/Intrinsic.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class Area;
class SoPath;
class SoPickedPoint;
class StringRep;
class WebNode;
struct AnswerUD;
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
class SoSwitch;
class SoXtVariableListForIsos;
class SoXtVariableListForSlices;
class TerrainLoader;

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
    // Downloads the scene of an HTTP URL; null after an error dialog ("Network Error").
    SoSeparator *readOverNet(const char *url);
    // Downloads url into body (as the fetcher hands it over; decoded ".ppm" and ".twv" textures
    // as SGI images); 0 on success.
    static int fetchOverNet(const std::string &url, std::string &body);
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
    // Moves point straight up or down onto the ground at its place, the highest surface there:
    // the probe starts above the scene's bounds. The ground is the terrain tiles when the scene
    // has any, else any surface; simulated objects never are. 1 moved, 0 no ground there.
    int pointOnGround(SbVec3f &point);

    // --- role in the collaboration (viewer message 8) ---
    // The participant leads now: the viewer turns master (title, viewing, the master's buttons
    // and dialogs) and announces its own changes from then on. Nothing when it is master.
    void becomeMaster();
    // The master left: the next state a leader publishes is taken like a first one.
    void followNewLeader();

    // --- view synchronisation ---
    // Sends this viewer's state (state message, draggers, weather display, camera) to vid.
    void sendSynchro(const unsigned char &vid);
    // Sends the camera with the viewer's own vID.
    void sendQuickSynchro();
    // Motion callback of the scene's draggers: a master announces the dragger's x offset.
    static void draggerMovedCB(void *viewer, SoDragger *dragger);
    // Gives dragger the motion callback and keeps it (referenced) until the scene is cleared.
    void watchDragger(SoTranslate1Dragger *dragger);
    // Every translate dragger under root (the synchronised ones are named "dragger_<n>").
    static std::vector<SoTranslate1Dragger *> sceneDraggers(SoNode *root);
    // Sends the x offset of a synchronised dragger.
    void announceDragger(SoTranslate1Dragger *dragger);

    // --- simulated objects (radar-operator mode) ---
    // Adds obj to the scene and its table: 1, or -1 for null or a name already in use.
    int addStaticObj(SoStaticObj *obj);
    // As addStaticObj; the name is also appended to the moving-object list.
    int addMovingObj(SoMovingObj *obj);
    // Starts, changes or stops (unknown name) following a moving object; a master announces
    // its own requests. An invisible object is not followed (warning dialog).
    void followMovo(const std::string &name);
    // Stops every moving object where it is, keeping the time still to go / goes on from there.
    void pauseMovObjs();
    void resumeMovObjs();
    // Sensor on the followed object's position: keeps the camera and the label with it.
    static void movoSensorCB(void *obj, SoSensor *sensor);
    // Button "F": shows the moving-object list.
    static void showMovoListCB(Widget w, XtPointer viewer, XtPointer callData);
    // Label of a followed object: its position ("d:m:s W,d:m:s N") and speed.
    std::string movoLabel(const SoMovingObj *obj) const;
    // Hides the moving-object list and empties it to the single entry "(none)".
    void resetMovoList();
    // --- weather display ---
    // Opens the weather file at path (a local file) and offers its variables in the lists; an
    // unreadable file shows the "V5D File Error" dialog and changes nothing.
    void setV5DFile(const std::string &path);
    // Shows variable var on the horizontal slice; -1 removes the slice. Other indices outside
    // the file's variables are ignored. A master announces the change.
    void switchVariableTo(int var);
    // Shows the isosurfaces of var (the level comes from the variable's fixed level where it
    // has one; variables 0 and 4 have none and are ignored); -1 or an index beyond the file's
    // variables hides them. A master announces the change.
    void showIsosurface(int var, float level);
    // Builds the isosurfaces of var for every time step under a new hidden switch named
    // "isosurfaces" added to the scene root; null without a group as scene root.
    SoSwitch *prepareIsosurfaces(int var, float level);
    // Shows (on != 0) or removes (on == 0) the wind arrows of variables 1, 2 and 3; files with
    // fewer variables show none.
    void showWind(int on);
    // Sends the weather display as shown (slice variable, isosurfaces, wind, animation step)
    // addressed to vid; nothing without a weather file.
    void publishWeather(const unsigned char &vid);
    // Removes the slice ("Hplane") from the scene root.
    void removePlanes();
    // Shows the slice, the isosurfaces and the arrows at timeStep.
    void refreshWeather();
    // Buttons "W", "A", "V" and "I" of a master.
    static void switchWindCB(Widget w, XtPointer viewer, XtPointer callData);
    static void toggleAnimationCB(Widget w, XtPointer viewer, XtPointer callData);
    static void nextVariableCB(Widget w, XtPointer viewer, XtPointer callData);
    static void isosurfaceCB(Widget w, XtPointer viewer, XtPointer callData);
    // --- picking and feature queries ---
    // Makes the selection at the scene root call pickObjectCB: 1 enabled, 0 when the root is no
    // SoSelection (after a warning dialog).
    int enablePick();
    // Pick filter of the root selection: asks the feature database about the picked point
    // unless the pick lies on a slider. Returns null: nothing is ever selected.
    static SoPath *pickObjectCB(void *viewer, const SoPickedPoint *pick);
    // Replaces the results dialog by an empty one and starts the six feature queries of point:
    // 0 all started, 1 one could not be started (the rest are not started).
    int queryDataBase(const GeoPoint &point);
    // Completion of one query: adds its line at the top of the results dialog, or shows a
    // "Downloading Error" dialog; deletes the node and the record.
    static void answerCB(WebNode *node, AnswerUD *record);
    // Nearest feature of a query answer (see featurequery::findTheNearest): its distance in
    // miles and its name in name (FEATURE_NAME_MAX bytes), or -1.
    static int findTheNearest(char *body, int length, char *name);
    // The first of the scene's areas that contains point, or null.
    Area *areaContaining(const GeoPoint &point) const;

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
    // Whether isosurfaces of isoVariable are shown, and at which level.
    int isoShown = 0;
    float isoLevel = 0.0f;
    v5dstruct weatherFile;
    std::vector<std::string> *variableNames = nullptr;
    SoXtVariableListForSlices *sliceList = nullptr;
    SoXtVariableListForIsos *isoList = nullptr;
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
    // Whether the elevation of the scene's tiles is still on its way. The tiles load without
    // stopping the event loop; what needs their heights (the camera's vertical limits, objects
    // put on the ground, the weather volume) waits for them, so that the scene ends up as if
    // it had loaded at once.
    bool isLoadingTerrain() const { return terrainLoading; }
    // Runs action now, or after the scene's terrain is in place when it is loading (in the
    // order given, as received messages: announcing nothing). Actions wait no longer than
    // their scene: a new scene drops them.
    void whenTerrainReady(std::function<void()> action);
    // The loading status line shown over the scene; empty when nothing is shown.
    const std::string &loadStatus() const { return statusBar.getText(); }
    LoadProgress &getLoadProgress() { return loadProgress; }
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
    void actualRedraw() override;
    void openViewerHelpCard() override;

private:
    Widget addPushButton(const char *letter, XtCallbackProc cb);
    // The master's buttons "L", "W", "A", "V", "I" and its variable lists.
    void addMasterControls();
    // With bounds given, puts the camera position back inside the scene's limits.
    void clampCamera();
    // The camera's position and orientation as a camera message carries them; false without
    // a camera.
    bool readCamera(float values[7]);
    // A master announces its camera (ID 0, own vID) when the change is its own (not following,
    // not executing received messages) and the camera differs from the one last announced.
    void announceOwnCamera();
    // Takes the camera shown as the one the others know.
    void rememberCamera();
    // Registers the simulation messages (IDs 10 to 17, 19, 18) and adds the "F" button.
    void registerSimMessages();
    static void traceCB(TraceEvent event, const ViewerHeader &header, void *viewer);
    // Whether a pick along path hit the ground (see pointOnGround).
    bool isGround(const SoPath *path) const;
    // Floor and ceiling of the camera from the tiles' heights, then what waited for them.
    void terrainLoaded();
    // Shows the loading status line (or hides it) after the counts changed.
    void showLoadStatus();
    static void clearLoadStatusCB(XtPointer viewer, XtIntervalId *id);

    TerrainLoader *terrainLoader = nullptr;
    bool terrainLoading = false;
    std::vector<std::function<void()>> afterTerrain;
    // The camera put over loading terrain; put again with the real ceiling when it is still
    // there once the terrain is in.
    float provisionalCamera[7] = {0, 0, 0, 0, 0, 0, 1};
    bool cameraProvisional = false;
    LoadProgress loadProgress;
    LoadStatusBar statusBar;
    XtIntervalId statusTimer = 0;
    bool glWarmedUp = false;

    SoTimerSensor *weatherTimer = nullptr;
    XtInputId inputId = 0;
    // The draggers that carry draggerMovedCB: only these may have it removed, since a scene can
    // hold translate draggers of its own (and the weather slice's handles) that never had it.
    std::vector<SoTranslate1Dragger *> watchedDraggers;
    // The slave's "S" button; removed when the viewer turns master.
    Widget synchButton = nullptr;
    // The camera last announced or taken from received messages (see readCamera).
    float knownCamera[7] = {0, 0, 0, 0, 0, 0, 1};
    bool cameraKnown = false;
};

// The viewer's weather timer callback, run every 0.33 s for the life of the process.
void timeChangedCB(void *viewer, SoSensor *sensor);
