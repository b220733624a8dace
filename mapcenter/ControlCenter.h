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

#include <string>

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
    // "Take Control": asks the collaboration system to lead (only while nobody leads).
    static void takeControlCB(Widget, XtPointer client, XtPointer call);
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
    // While the collaboration link has too much waiting, the viewers are not read: what they
    // send waits in their own sockets instead of piling up here.
    void holdViewerInput(bool hold);

    // --- who leads ---
    // The master left (control message 5): nobody leads; the user may take control. The
    // viewers and the viewer set are made to take the next leader's state like a first one.
    void masterLeft();
    // The answer to a request to lead (or any later mode answer).
    void modeAnswer(bool master);
    // The leader's participant and host names arrived (control message 7).
    void leaderIs(const std::string &name, const std::string &host);
    // This participant leads from now: its viewers turn master and publish their full state,
    // and the others learn who leads.
    void becomeMaster();
    // Sends viewer message 8 with this role to every local viewer, addressed to each.
    void sendRole(unsigned char role);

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
    // This participant as the others see it when it leads: GIS_PARTICIPANT or the user name,
    // and the host name.
    std::string participantName;
    std::string hostName;
    Widget leaderLabel = nullptr;
    Widget takeControlButton = nullptr;
    // The master left and nobody has taken control since.
    bool leaderless = false;

private:
    void drawSelection(const XColor &colour);
    void showLeader(const std::string &text);
    void drawGrid();
    void removeViewer(ViewerLinkHandler *handler);
    // Closes, like viewers that ended, the viewers whose output queue passed its limit.
    void closeOverflowedViewers();

    XtAppContext appContext_ = nullptr;
    bool viewersHeld_ = false;
};
