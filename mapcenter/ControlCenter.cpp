// The control centre's one state object: configuration, the map window, area selection, viewer
// processes and the relay between viewers and the collaboration system.
#include "mapcenter/ControlCenter.h"

#include "mapcenter/ParloLinkHandler.h"
#include "mapcenter/ViewerLinkHandler.h"
#include "protocol/msgAUPDT.h"
#include "protocol/msgCSYNCI.h"
#include "protocol/msgLEADER.h"
#include "protocol/msgROLE.h"
#include "protocol/msgTAKECTL.h"

#include <ace/XtReactor/XtReactor.h>

#include <X11/xpm.h>
#include <Xm/DrawingA.h>
#include <Xm/LabelG.h>
#include <Xm/PushB.h>
#include <Xm/PushBG.h>
#include <Xm/RowColumn.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Message IDs of the viewer catalogue that the control centre originates.
constexpr unsigned char MSG_NWRL = 3;
// These IDs go in the relay header's message field. MSG_NWRL carries a selected area, and
// MSG_SYNCR and MSG_SYNCI carry the synchronisation requests.
constexpr unsigned char MSG_SYNCR = 4;
constexpr unsigned char MSG_SYNCI = 5;
// This is the viewer field of the area message in mapCB, which goes to the collaboration link and
// to every viewer.
constexpr unsigned char ALL_VIEWERS = 255;

// Button 1 events feed DrawingAreaInput, which calls mapCB through the input callback, and also
// the manager's gadget actions.
const char *const mapTranslations =
    "<Btn1Motion>: DrawingAreaInput() ManagerGadgetButtonMotion() \n"
    "<Btn1Down>: DrawingAreaInput() ManagerGadgetArm() \n"
    "<Btn1Up>: DrawingAreaInput() ManagerGadgetActivate()";

// The lines of the installed app-defaults file, for when it is not installed.
String fallbackResources[] = {
#include "mapcenter/ControlCenterResources.inc"
    nullptr,
};

// The area selection's drag state: the press point and whether an area is to be sent.
unsigned short pressX = 0;
// pressX and pressY are shared by the press, motion and release branches of mapCB. areaPending is
// set only by a press, so motion or release without a preceding press is ignored.
unsigned short pressY = 0;
bool areaPending = false;

// Rounds down to a multiple of c: cell(47, 20) is 40. Callers clamp v to zero or more and keep c
// nonzero.
int cell(int v, int c)
{
    return (v / c) * c;
}

// Tests for exactly one bit set: 8 & 7 is 0, so 8 passes, while 6 & 5 is 4, so 6 fails. Zero needs
// the explicit test, because 0 & -1 is also 0.
bool singleBit(unsigned char id)
{
    return id != 0 && (id & (id - 1)) == 0;
}

// Closes every descriptor except 0, 1, 2 and keep (at least 3). Runs between fork and exec:
// system calls only.
void closeAllBut(int keep)
{
    // The range 3 to keep - 1 is empty when keep is 3, so this part is skipped. If close_range
    // fails, each descriptor is closed in a loop.
    if (keep > 3 && ::close_range(3, static_cast<unsigned>(keep - 1), 0) != 0) {
        for (int fd = 3; fd < keep; ++fd)
            ::close(fd);
    }
    // The fallback loop stops at the soft descriptor limit. It uses 1024 when that limit is
    // unlimited or 65536 or more, which keeps the loop short.
    if (::close_range(static_cast<unsigned>(keep + 1), UINT_MAX, 0) != 0) {
        rlimit rl{};
        int top = 1024;
        if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
            rl.rlim_cur < 65536)
            top = static_cast<int>(rl.rlim_cur);
        for (int fd = keep + 1; fd < top; ++fd)
            ::close(fd);
    }
}

} // namespace

ControlCenter::ControlCenter() : viewers(3) {}

// A missing viewer path ends the program. A missing map path or map number only clears mapOK, so
// the window runs without the map.
void ControlCenter::paramsInit()
{
    viewerPath = std::getenv("GIS_VIEWER_PATH");
    if (viewerPath == nullptr) {
        std::fputs("Cannot find GIS_VIEWER_PATH\n", stderr);
        std::exit(1);
    }
    mapPath = std::getenv("GIS_MAP_PATH");
    if (mapPath == nullptr) {
        std::fputs("Cannot find GIS_MAP_PATH\n", stderr);
        mapOK = 0;
    }
    const auto number = [this](const char *name) -> unsigned short {
        const char *v = std::getenv(name);
        if (v == nullptr) {
            std::fprintf(stderr, "Cannot find %s\n", name);
            mapOK = 0;
            return 0;
        }
        // atoi gives 0 for text that is not a number, so a bad value counts as zero. The lines
        // below then turn a zero cell size into no map.
        return static_cast<unsigned short>(std::atoi(v));
    };
    chunkSize = number("GIS_MAP_CHSIZE");
    chunkHPix = number("GIS_MAP_CHHPIX");
    chunkVPix = number("GIS_MAP_CHVPIX");
    // Signed values survive the round trip through unsigned short: "-74" becomes 65462, and the
    // cast to short gives back -74.
    nwLon = static_cast<short>(number("GIS_MAP_NWLON"));
    nwLat = static_cast<short>(number("GIS_MAP_NWLAT"));
    // The stored corner values are these numbers times 60. A short holds this only for values up
    // to 546.
    nwLon = static_cast<short>(nwLon * 60);
    nwLat = static_cast<short>(nwLat * 60);
    // Zero-sized cells would divide by zero and never finish drawing the grid: no map then.
    if (chunkSize == 0 || chunkHPix == 0 || chunkVPix == 0)
        mapOK = 0;

    const char *name = std::getenv("GIS_PARTICIPANT");
    // The name is taken from the first of these that gives one: GIS_PARTICIPANT, the password
    // entry, USER, then "unknown".
    if (name == nullptr || *name == '\0') {
        const passwd *pw = ::getpwuid(::getuid());
        name = pw != nullptr ? pw->pw_name : std::getenv("USER");
    }
    participantName = name != nullptr ? name : "unknown";
    char host[256] = {};
    // Passing one byte less than the buffer leaves the last zero in place, so a truncated name
    // still ends.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::snprintf(host, sizeof host, "unknown host");
    hostName = host;
}

// XtAppInitialize removes toolkit options from the local argc. The count left over is returned to
// the caller.
int ControlCenter::guiInit(int argc, char **argv)
{
    topLevel = XtAppInitialize(&appContext_, "ControlCenter", nullptr, 0, &argc, argv,
                               fallbackResources, nullptr, 0);
    Widget rowColumn = XmCreateRowColumn(topLevel, const_cast<char *>("rowcolumn"), nullptr, 0);
    XtManageChild(rowColumn);

    // The map widget exists only when the pixmap loads. Otherwise mapArea stays null, and the
    // drawing and selection code returns early.
    if (mapOK == 1) {
        Display *dpy = XtDisplay(topLevel);
        Screen *scr = XtScreen(topLevel);
        Pixmap pixmap = 0;
        XpmAttributes attrs{};
        attrs.valuemask = XpmSize | XpmCloseness;
        // Closeness lets Xpm take a nearby existing colour when an exact one cannot be allocated.
        attrs.closeness = 20000;
        if (XpmReadFileToPixmap(dpy, RootWindowOfScreen(scr), const_cast<char *>(mapPath), &pixmap,
                                nullptr, &attrs) == XpmSuccess) {
            mapWidth = static_cast<unsigned short>(attrs.width);
            mapHeight = static_cast<unsigned short>(attrs.height);
            XtTranslations translations = XtParseTranslationTable(mapTranslations);
            Arg args[5];
            int n = 0;
            XtSetArg(args[n], XmNtranslations, translations), ++n;
            XtSetArg(args[n], XmNbackgroundPixmap, pixmap), ++n;
            // One extra pixel on each side, because the grid draws its last lines at x = mapWidth
            // and y = mapHeight.
            XtSetArg(args[n], XmNwidth, static_cast<Dimension>(mapWidth + 1)), ++n;
            XtSetArg(args[n], XmNheight, static_cast<Dimension>(mapHeight + 1)), ++n;
            // A fixed size keeps the background pixmap, the grid and the pixel-to-cell arithmetic
            // aligned.
            XtSetArg(args[n], XmNresizePolicy, XmRESIZE_NONE), ++n;
            mapArea = XmCreateDrawingArea(rowColumn, const_cast<char *>("NYSmap"), args,
                                          static_cast<Cardinal>(n));
            XtManageChild(mapArea);

            display = XtDisplay(mapArea);
            screen = DefaultScreen(display);
            colormap = DefaultColormap(display, screen);
            // The GC is created for the root window of the map's screen, so it can draw into the
            // map's window.
            gc = XCreateGC(display, RootWindowOfScreen(XtScreen(mapArea)), 0, nullptr);
            // Only the allocated colour, red or grey, is used. screenColor receives the exact
            // values and is overwritten.
            XAllocNamedColor(display, colormap, "red", &screenColor, &red);
            XAllocNamedColor(display, colormap, "grey", &screenColor, &grey);
            XtAddCallback(mapArea, XmNexposeCallback, &ControlCenter::exposeCB, this);
            XtAddCallback(mapArea, XmNinputCallback, &ControlCenter::mapCB, this);
        }
    }

    Arg args[1];
    // Launch stays disabled until becomeMaster enables it.
    XtSetArg(args[0], XmNsensitive, False);
    launchButton = XmCreatePushButtonGadget(rowColumn, const_cast<char *>("Launch"), args, 1);
    XtAddCallback(launchButton, XmNactivateCallback, &ControlCenter::launchCB, this);
    XtManageChild(launchButton);
    Widget quit = XmCreatePushButtonGadget(rowColumn, const_cast<char *>("Quit"), nullptr, 0);
    XtAddCallback(quit, XmNactivateCallback, &ControlCenter::quitCB, this);
    XtManageChild(quit);

    // Who leads, and the button to lead once the master has left. Kept within the map's width,
    // which the column gives to every row: a long name is cut rather than stretching the map.
    Widget leadership = XmCreateRowColumn(rowColumn, const_cast<char *>("leadership"), nullptr, 0);
    XtManageChild(leadership);
    XmString waiting = XmStringCreateLocalized(const_cast<char *>("Leader: not known yet"));
    Arg labelArgs[4];
    Cardinal nLabel = 0;
    XtSetArg(labelArgs[nLabel], XmNlabelString, waiting), ++nLabel;
    XtSetArg(labelArgs[nLabel], XmNalignment, XmALIGNMENT_BEGINNING), ++nLabel;
    // The fixed width is applied only when there is a map and the width left after subtracting
    // stays positive.
    if (mapArea != nullptr && mapWidth > 12) {
        XtSetArg(labelArgs[nLabel], XmNrecomputeSize, False), ++nLabel;
        XtSetArg(labelArgs[nLabel], XmNwidth, static_cast<Dimension>(mapWidth + 1 - 6)), ++nLabel;
    }
    leaderLabel = XmCreateLabelGadget(leadership, const_cast<char *>("leader"), labelArgs, nLabel);
    XmStringFree(waiting);
    XtManageChild(leaderLabel);
    XmString take = XmStringCreateLocalized(const_cast<char *>("Take Control"));
    Arg takeArgs[2];
    XtSetArg(takeArgs[0], XmNlabelString, take);
    XtSetArg(takeArgs[1], XmNsensitive, False);
    takeControlButton =
        XmCreatePushButton(leadership, const_cast<char *>("TakeControl"), takeArgs, 2);
    XmStringFree(take);
    XtAddCallback(takeControlButton, XmNactivateCallback, &ControlCenter::takeControlCB, this);
    XtManageChild(takeControlButton);
    return argc;
}

void ControlCenter::showLeader(const std::string &text)
{
    // Also on standard error, so that a session's log tells who led when.
    std::fprintf(stderr, "mapcenter: %s\n", text.c_str());
    if (leaderLabel == nullptr)
        return;
    XmString s = XmStringCreateLocalized(const_cast<char *>(text.c_str()));
    Arg args[1];
    XtSetArg(args[0], XmNlabelString, s);
    XtSetValues(leaderLabel, args, 1);
    XmStringFree(s);
}

void ControlCenter::takeControlCB(Widget, XtPointer client, XtPointer)
{
    auto *cc = static_cast<ControlCenter *>(client);
    // Only a follower of a leaderless session with a collaboration link may ask to lead.
    if (cc->slave == 0 || !cc->leaderless || cc->parloLink == nullptr)
        return;
    // One request at a time: the answer decides what the button shows next.
    XtSetSensitive(cc->takeControlButton, False);
    cc->showLeader("This session has no leader: asking to lead");
    cc->parloLink->sendControl(msgTAKECTL<ControlHeader>::ID);
}

void ControlCenter::masterLeft()
{
    // The master never loses its leader, so this applies only to followers.
    if (slave == 0)
        return;
    leaderless = true;
    showLeader("This session has no leader");
    if (takeControlButton != nullptr)
        XtSetSensitive(takeControlButton, True);
    // Whoever leads next, its state replaces what the viewers show now.
    if (parloLink != nullptr)
        parloLink->rearmViewerSet();
    // The role is sent after rearmViewerSet, so the viewers learn they follow once the link is
    // ready for the next leader's state.
    sendRole(ROLE_FOLLOWER);
}

void ControlCenter::modeAnswer(bool master)
{
    // A grant to a participant that already leads changes nothing.
    if (master && slave != 0) {
        becomeMaster();
        return;
    }
    // Someone else was first: its announcement names it; until then nobody may be asked again.
    if (!master && takeControlButton != nullptr)
        XtSetSensitive(takeControlButton, False);
}

void ControlCenter::leaderIs(const std::string &name, const std::string &host)
{
    leaderless = false;
    if (takeControlButton != nullptr)
        XtSetSensitive(takeControlButton, False);
    showLeader("Leader: " + name + " on " + host);
}

// The role goes to the viewers before sendSynchro. sendSynchro does nothing unless slave is zero,
// so this order is required.
void ControlCenter::becomeMaster()
{
    slave = 0;
    leaderless = false;
    if (launchButton != nullptr)
        XtSetSensitive(launchButton, True);
    if (takeControlButton != nullptr)
        XtSetSensitive(takeControlButton, False);
    showLeader("Leader: you (" + participantName + " on " + hostName + ")");
    std::fprintf(stderr, "mapcenter: this participant leads now\n");
    sendRole(ROLE_MASTER);
    // Everything the followers show comes from here now: the viewers' state, the viewer set,
    // the selection and who leads.
    sendSynchro();
}

void ControlCenter::sendRole(unsigned char role)
{
    // Each viewer gets its own one-byte message. Overflowed viewers are closed after the loop,
    // because closing one unbinds it from the map being iterated.
    for (auto &entry : viewers) {
        unsigned char payload = role;
        RelayHeader header(MSG_ROLE, entry.ext_id_, 1, CHANNEL_DATA);
        ACE_Message_Block block(reinterpret_cast<char *>(&payload), 1);
        block.wr_ptr(1);
        entry.int_id_->send_msg(header, block);
    }
    closeOverflowedViewers();
}

void ControlCenter::linkInit(int appId, int port)
{
    // The reactor runs inside the Xt event loop, so socket events arrive through XtAppMainLoop.
    reactor = new ACE_XtReactor(appContext_, 1024, false, nullptr);
    parloLink = new ParloLinkHandler(*this, appId, port);
    reactor->register_handler(parloLink, ACE_Event_Handler::READ_MASK);
    // Only the master knows at this point who leads. Followers keep "not known yet" until leaderIs
    // or masterLeft.
    if (slave == 0)
        showLeader("Leader: you (" + participantName + " on " + hostName + ")");
}

void ControlCenter::run()
{
    XtRealizeWidget(topLevel);
    XtAppMainLoop(appContext_);
    std::exit(0);
}

void ControlCenter::launchCB(Widget, XtPointer client, XtPointer)
{
    static_cast<ControlCenter *>(client)->spawnNewViewer(0);
}

void ControlCenter::quitCB(Widget, XtPointer, XtPointer)
{
    std::exit(0);
}

void ControlCenter::exposeCB(Widget, XtPointer client, XtPointer)
{
    auto *cc = static_cast<ControlCenter *>(client);
    cc->drawGrid();
    cc->drawSelection(cc->red);
}

// Example: mapHeight 400 and chunkVPix 50 give horizontal lines at 0, 50 and so on up to 400, nine
// in all.
void ControlCenter::drawGrid()
{
    if (mapArea == nullptr || chunkHPix == 0 || chunkVPix == 0)
        return;
    Window w = XtWindow(mapArea);
    XSetForeground(display, gc, grey.pixel);
    for (int y = 0; y <= mapHeight; y += chunkVPix)
        XDrawLine(display, w, gc, 0, y, mapWidth, y);
    for (int x = 0; x <= mapWidth; x += chunkHPix)
        XDrawLine(display, w, gc, x, 0, x, mapHeight);
}

// Selection edges are multiples of the cell size and lie on grid lines. Drawing the old rectangle
// in grey therefore erases it while restoring the grid.
void ControlCenter::drawSelection(const XColor &colour)
{
    if (mapArea == nullptr || !XtIsRealized(mapArea))
        return;
    XSetForeground(display, gc, colour.pixel);
    XDrawRectangle(display, XtWindow(mapArea), gc, selArea[0], selArea[1], selArea[2], selArea[3]);
}

// Selects the single cell under the point. Example: chunkHPix 20 and px 47 give x 40 and width (2
// + 1) x 20 - 40 = 20.
void ControlCenter::pressAt(int px, int py)
{
    selArea[0] = static_cast<unsigned short>(cell(px, chunkHPix));
    selArea[1] = static_cast<unsigned short>(cell(py, chunkVPix));
    selArea[2] = static_cast<unsigned short>((px / chunkHPix + 1) * chunkHPix - selArea[0]);
    selArea[3] = static_cast<unsigned short>((py / chunkVPix + 1) * chunkVPix - selArea[1]);
}

void ControlCenter::dragTo(int px, int py, int mx, int my)
{
    // Each axis independently: the smallest block covering the press cell and the pointer's cell,
    // with the pointer clamped into the map.
    const auto axis = [](int p, int m, int c, int limit, unsigned short &pos, unsigned short &ext) {
        // Example on a 100-pixel axis with cells of 20 and a press at 47: the pointer at 95 gives
        // position 40 and extent 60, and the pointer at 5 gives position 0 and extent 60.
        if (m >= p) {
            if (m > limit - 1)
                m = limit - 1;
            pos = static_cast<unsigned short>(cell(p, c));
            ext = static_cast<unsigned short>((m / c + 1) * c - pos);
        } else {
            if (m < 0)
                m = 0;
            pos = static_cast<unsigned short>(cell(m, c));
            ext = static_cast<unsigned short>((p / c + 1) * c - pos);
        }
    };
    axis(px, mx, chunkHPix, mapWidth, selArea[0], selArea[2]);
    axis(py, my, chunkVPix, mapHeight, selArea[1], selArea[3]);
}

// Counts whole cells from the map's corner and scales them by chunkSize. Example: nwLat 2700, y
// 100 and chunkVPix 50 give 2 cells. With chunkSize 30 that is 2700 - 60 = 2640, and a 150-pixel
// height gives 3 x 30 = 90.
void ControlCenter::selectionToArea(unsigned short (&out)[4]) const
{
    out[0] = static_cast<unsigned short>(nwLon - (selArea[0] / chunkHPix) * chunkSize);
    out[1] = static_cast<unsigned short>(nwLat - (selArea[1] / chunkVPix) * chunkSize);
    out[2] = static_cast<unsigned short>((selArea[2] / chunkHPix) * chunkSize);
    out[3] = static_cast<unsigned short>((selArea[3] / chunkVPix) * chunkSize);
}

void ControlCenter::mapCB(Widget, XtPointer client, XtPointer call)
{
    auto *cc = static_cast<ControlCenter *>(client);
    auto *cbs = static_cast<XmDrawingAreaCallbackStruct *>(call);
    // Only the leader selects areas. Followers' maps change only through setSelArea.
    if (cc->slave != 0 || cbs == nullptr || cbs->event == nullptr)
        return;
    XEvent *ev = cbs->event;
    switch (ev->type) {
    case ButtonPress: {
        // The previous selection is erased before the new single-cell one is drawn.
        cc->drawSelection(cc->grey);
        // Presses outside the image (on the one-pixel border) count as its last cell.
        const int px = ev->xbutton.x < 0 ? 0 : std::min<int>(ev->xbutton.x, cc->mapWidth - 1);
        const int py = ev->xbutton.y < 0 ? 0 : std::min<int>(ev->xbutton.y, cc->mapHeight - 1);
        pressX = static_cast<unsigned short>(px);
        pressY = static_cast<unsigned short>(py);
        cc->pressAt(pressX, pressY);
        areaPending = true;
        cc->drawSelection(cc->red);
        break;
    }
    case ButtonRelease: {
        if (!areaPending)
            break;
        unsigned short area[4];
        cc->selectionToArea(area);
        unsigned char payload[8];
        // The four values are packed into eight bytes, two bytes each, in the order x, y, width,
        // height.
        for (int i = 0; i < 4; ++i)
            wire::putU16(payload + 2 * i, area[i]);
        RelayHeader header(MSG_NWRL, ALL_VIEWERS, 8, CHANNEL_DATA);
        ACE_Message_Block block(reinterpret_cast<char *>(payload), sizeof payload);
        block.wr_ptr(sizeof payload);
        // The area goes to the collaboration link and to every local viewer. The control message
        // then follows.
        cc->sendToParlo(header, block, nullptr);
        if (cc->parloLink != nullptr)
            cc->parloLink->sendControl(msgAUPDT<ControlHeader>::ID);
        areaPending = false;
        break;
    }
    default: {
        // Motion is tracked only after a press in this map. The pointer is not clamped here,
        // because dragTo clamps it.
        if (ev->type != MotionNotify || !areaPending)
            break;
        cc->drawSelection(cc->grey);
        cc->dragTo(pressX, pressY, ev->xmotion.x, ev->xmotion.y);
        cc->drawSelection(cc->red);
        break;
    }
    }
}

void ControlCenter::setSelArea(const unsigned short (&area)[4])
{
    // The old rectangle is erased in grey before the new one is drawn, as in mapCB.
    drawSelection(grey);
    for (int i = 0; i < 4; ++i)
        selArea[i] = area[i];
    drawSelection(red);
}

int ControlCenter::spawnNewViewer(unsigned char id)
{
    // An ID of 0 asks ids for a free ID. A given ID must have a single bit set and must not
    // already be taken.
    if (id == 0) {
        if (ids.newID(id) != 0)
            return -1;
    } else if (!singleBit(id) || ids.setID(id) != 0) {
        return -1;
    }

    if (slave == 0 && parloLink != nullptr)
        parloLink->viewerSpawned(id);

    // Both ends close-on-exec: no other viewer may inherit this link.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ids.deleteID(id);
        return -1;
    }
    // The viewer's end must not be a standard stream (possible when one was closed at start-up),
    // since the child keeps those and closes everything else.
    if (fds[1] < 3) {
        const int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
        ::close(fds[1]);
        if (moved < 0) {
            ::close(fds[0]);
            ids.deleteID(id);
            return -1;
        }
        fds[1] = moved;
    }
    char fdText[24];
    char idText[8];
    std::snprintf(fdText, sizeof fdText, "%d", fds[1]);
    std::snprintf(idText, sizeof idText, "%d", id);
    // The viewer is called with its socket descriptor, its ID, and m or s for master or follower.
    char *const args[] = {const_cast<char *>("vistrel"), fdText, idText,
                          const_cast<char *>(slave == 0 ? "m" : "s"), nullptr};

    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        ids.deleteID(id);
        return -1;
    }
    if (pid == 0) {
        // The child keeps only the standard streams and its end of the link.
        ::close(fds[0]);
        closeAllBut(fds[1]);
        const int flags = ::fcntl(fds[1], F_GETFD);
        // Clearing close-on-exec only on the child's copy lets this one end survive execv.
        if (flags >= 0)
            ::fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
        ::execv(viewerPath, args);
        ::_exit(127);
    }

    ::close(fds[1]);
    // Each failure from here back to the ID allocation returns the ID to ids, so a failed launch
    // does not use up an ID.
    auto *handler = new (std::nothrow) ViewerLinkHandler(*this, fds[0]);
    if (handler == nullptr) {
        ::close(fds[0]);
        ids.deleteID(id);
        return -1;
    }
    if (viewers.bind(id, handler) != 0) {
        ::close(fds[0]);
        ids.deleteID(id);
        delete handler;
        return -1;
    }
    // While input is held, a new viewer is not registered. holdViewerInput registers every viewer
    // when the hold is released.
    if (reactor != nullptr && !viewersHeld_)
        reactor->register_handler(handler, ACE_Event_Handler::READ_MASK);
    // Only the master starts the new viewer's synchronisation.
    if (slave == 0)
        viewerSynch(id);
    return 0;
}

void ControlCenter::removeViewer(ViewerLinkHandler *handler)
{
    // Whatever the handler is registered for (reading, or writing while bytes wait), it goes;
    // closing its socket is ours, once.
    if (reactor != nullptr)
        reactor->remove_handler(handler,
                                ACE_Event_Handler::ALL_EVENTS_MASK | ACE_Event_Handler::DONT_CALL);
    // DONT_CALL above keeps the reactor from calling handle_close. This call is the only one.
    handler->handle_close(handler->get_handle(), ACE_Event_Handler::ALL_EVENTS_MASK);
}

void ControlCenter::closeOverflowedViewers()
{
    // The scan restarts after each close, because viewerClosed unbinds from the map being
    // iterated. It ends when a full pass finds no overflowed viewer.
    for (;;) {
        ViewerLinkHandler *full = nullptr;
        unsigned char id = 0;
        for (auto &entry : viewers) {
            if (entry.int_id_->overflowed()) {
                full = entry.int_id_;
                id = entry.ext_id_;
                break;
            }
        }
        if (full == nullptr)
            return;
        std::fprintf(stderr,
                     "mapcenter: viewer %u does not read its messages (%zu bytes waiting); "
                     "closing it\n",
                     id, full->queued());
        viewerClosed(full);
    }
}

void ControlCenter::holdViewerInput(bool hold)
{
    // Repeated calls with the same value do nothing, so read handlers are never removed or
    // registered twice.
    if (hold == viewersHeld_)
        return;
    viewersHeld_ = hold;
    if (reactor == nullptr)
        return;
    for (auto &entry : viewers) {
        if (hold)
            reactor->remove_handler(entry.int_id_,
                                    ACE_Event_Handler::READ_MASK | ACE_Event_Handler::DONT_CALL);
        else
            reactor->register_handler(entry.int_id_, ACE_Event_Handler::READ_MASK);
    }
}

// The ID is found by scanning for the handler. As master, the closure is reported to the
// collaboration link. The handler is deleted even if it is not found in the map.
void ControlCenter::viewerClosed(ViewerLinkHandler *handler)
{
    removeViewer(handler);
    for (auto &entry : viewers) {
        if (entry.int_id_ == handler) {
            const unsigned char id = entry.ext_id_;
            if (slave == 0 && parloLink != nullptr)
                parloLink->viewerClosed(id);
            ids.deleteID(id);
            viewers.unbind(id);
            break;
        }
    }
    delete handler;
}

// Unlike the handler version, this does not report the closure to the collaboration link. It
// returns -1 for an unknown ID.
int ControlCenter::viewerClosed(const unsigned char &id)
{
    ViewerLinkHandler *handler = nullptr;
    if (viewers.find(id, handler) != 0)
        return -1;
    removeViewer(handler);
    ids.deleteID(id);
    viewers.unbind(id);
    delete handler;
    return 0;
}

void ControlCenter::sendToViewers(RelayHeader &header, ACE_Message_Block &block)
{
    for (auto &entry : viewers)
        entry.int_id_->send_msg(header, block);
    closeOverflowedViewers();
}

// The collaboration link gets the same block under a ControlHeader copy of the fields. The viewer
// in except is skipped, so a viewer's own message is not echoed back to it.
void ControlCenter::sendToParlo(RelayHeader &header, ACE_Message_Block &block,
                                ViewerLinkHandler *except)
{
    if (parloLink != nullptr) {
        ControlHeader h(header.msgID(), header.vID(), header.length(), header.channelType());
        parloLink->send_msg(h, block);
    }
    for (auto &entry : viewers) {
        if (entry.int_id_ != except)
            entry.int_id_->send_msg(header, block);
    }
    closeOverflowedViewers();
}

void ControlCenter::viewerSynch(const unsigned char &id)
{
    // The new viewer is the only one, so SYNCI goes through sendToParlo, to the collaboration link
    // and to that viewer.
    if (viewers.current_size() == 1) {
        unsigned char payload[2] = {0xFF, 0x00};
        RelayHeader header(MSG_SYNCI, id, 2, CHANNEL_DATA);
        ACE_Message_Block block(reinterpret_cast<char *>(payload), sizeof payload);
        block.wr_ptr(sizeof payload);
        sendToParlo(header, block, nullptr);
        return;
    }
    for (auto &entry : viewers) {
        // Only one other viewer is sent SYNCR, the first the iteration reaches, with the new
        // viewer's ID as the payload.
        if (entry.ext_id_ != id) {
            unsigned char payload = id;
            RelayHeader header(MSG_SYNCR, entry.ext_id_, 1, CHANNEL_DATA);
            ACE_Message_Block block(reinterpret_cast<char *>(&payload), 1);
            block.wr_ptr(1);
            entry.int_id_->send_msg(header, block);
            closeOverflowedViewers();
            return;
        }
    }
}

void ControlCenter::sendSynchro()
{
    if (slave != 0)
        return;
    if (parloLink != nullptr)
        parloLink->sendControl(msgLEADER<ControlHeader>::ID);
    // Each viewer gets SYNCR with its own ID as the payload. This comes after the LEADER control
    // message and before CSYNCI and AUPDT.
    for (auto &entry : viewers) {
        unsigned char payload = entry.ext_id_;
        RelayHeader header(MSG_SYNCR, entry.ext_id_, 1, CHANNEL_DATA);
        ACE_Message_Block block(reinterpret_cast<char *>(&payload), 1);
        block.wr_ptr(1);
        entry.int_id_->send_msg(header, block);
    }
    closeOverflowedViewers();
    if (parloLink != nullptr) {
        parloLink->sendControl(msgCSYNCI<ControlHeader>::ID);
        parloLink->sendControl(msgAUPDT<ControlHeader>::ID);
    }
}
