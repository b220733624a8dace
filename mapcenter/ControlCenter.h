// The control centre's one state object: configuration, the map window, the viewer table and the
// collaboration link.
#pragma once

#include "mapcenter/IDrep.h"
#include "protocol/ControlProtocol.h"

#include <ace/Map_Manager.h>
#include <ace/Message_Block.h>
#include <ace/Null_Mutex.h>

#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

class ACE_XtReactor;
class ParloLinkHandler;
class ViewerLinkHandler;

using ViewerTable = ACE_Map_Manager<unsigned char, ViewerLinkHandler *, ACE_Null_Mutex>;

class ControlCenter {
public:
    ControlCenter();
    ControlCenter(const ControlCenter &) = delete;
    ControlCenter &operator=(const ControlCenter &) = delete;

    // Reads the environment. Ends the process (status 1) when GIS_VIEWER_PATH is missing;
    // a missing map setting only clears mapOK.
    void paramsInit();
    // Initialises the toolkit (which removes its own options from argv), builds the window and
    // loads the map. Returns the number of arguments left.
    int guiInit(int argc, char **argv);
    // Creates the reactor on the shell's application context and the collaboration link.
    void linkInit(int appId, int port);
    // Realises the shell and runs the Xt loop; never returns.
    [[noreturn]] void run();

    static void launchCB(Widget, XtPointer client, XtPointer call);
    static void quitCB(Widget, XtPointer client, XtPointer call);
    static void exposeCB(Widget, XtPointer client, XtPointer call);
    static void mapCB(Widget, XtPointer client, XtPointer call);

    // Replaces the selection rectangle (x, y, width, height) and redraws it when a map is shown.
    void setSelArea(const unsigned short (&area)[4]);

    // Starts a viewer: id 0 takes the lowest free ID, a single-bit id exactly that one.
    // 0 on success, -1 when no such ID is free or the process could not be started.
    int spawnNewViewer(unsigned char id);
    // A viewer's link ended: forgets it (and in the master tells the other participants).
    void viewerClosed(ViewerLinkHandler *handler);
    // Closes the link of the viewer with this ID; -1 when there is none.
    int viewerClosed(const unsigned char &id);
    void sendToViewers(RelayHeader &header, ACE_Message_Block &block);
    // Sends to the collaboration system and to every local viewer except `except` (may be null).
    void sendToParlo(RelayHeader &header, ACE_Message_Block &block, ViewerLinkHandler *except);
    void viewerSynch(const unsigned char &id);
    void sendSynchro();

    // Grid and selection arithmetic of the map (pure; exposed for the map callback).
    void pressAt(int px, int py);
    void dragTo(int px, int py, int mx, int my);
    // The new-area payload (west, north, east-west extent, north-south extent, arc minutes).
    void selectionToArea(unsigned short (&out)[4]) const;

    ViewerTable viewers;
    IDrep<unsigned char> ids;
    int slave = 1;
    Widget topLevel = nullptr;
    Widget mapArea = nullptr;
    Widget launchButton = nullptr;
    ACE_XtReactor *reactor = nullptr;
    ParloLinkHandler *parloLink = nullptr;
    const char *viewerPath = nullptr;
    const char *mapPath = nullptr;
    int mapOK = 1;
    Display *display = nullptr;
    GC gc = nullptr;
    Colormap colormap = 0;
    XColor red{};
    XColor grey{};
    XColor screenColor{};
    int screen = 0;
    short nwLat = 0;
    short nwLon = 0;
    unsigned short chunkSize = 0;
    unsigned short chunkHPix = 0;
    unsigned short chunkVPix = 0;
    unsigned short selArea[4] = {0, 0, 0, 0};
    unsigned short mapWidth = 0;
    unsigned short mapHeight = 0;

private:
    void drawSelection(const XColor &colour);
    void drawGrid();
    void removeViewer(ViewerLinkHandler *handler);

    XtAppContext appContext_ = nullptr;
};
