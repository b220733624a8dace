// SoXt: Coin and Xt initialisation, the main loop with Coin's sensor queues, widget helpers
// and the simple error dialog.
#include <Inventor/Xt/SoXt.h>

#include <Inventor/SbTime.h>
#include <Inventor/SoDB.h>
#include <Inventor/SoInteraction.h>
#include <Inventor/sensors/SoSensorManager.h>

#include <Xm/AtomMgr.h>
#include <Xm/DialogS.h>
#include <Xm/MessageB.h>
#include <Xm/Protocols.h>
#include <Xm/Xm.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The one application context and the Xt sources that carry Coin's sensor queues.
struct LoopState {
    // Null until init() has created the context; armSensorSources() and every loop function return
    // at once while it is null.
    XtAppContext app = NULL;
    Display *display = NULL;
    Widget topLevel = NULL;
    // Coin's timer queue runs from a timerfd (an Xt input source) where available: Xt's own
    // time-outs poll with a zero timeout during the last millisecond before they are due,
    // which costs CPU at every tick of Coin's real-time sensor.
    int timerFd = -1;
    // Used only when no timerfd could be created. The armed flag lets armSensorSources() remove
    // the previous time-out before adding one, so at most one time-out for the timer queue is
    // pending.
    XtIntervalId timerId = 0;
    bool timerArmed = false;
    // Xt runs work procedures only when no events are waiting, so under a steady stream of events
    // this time-out bounds how long delay sensors wait.
    XtIntervalId delayTimeoutId = 0;
    bool delayTimeoutArmed = false;
    XtWorkProcId workProcId = 0;
    bool workProcArmed = false;
    // Set while delayWorkProc() runs. armSensorSources() is reached from inside it through the
    // sensor manager's changed callback, and the flag stops it from adding a second work procedure
    // or removing the running one; delayWorkProc()'s return value decides whether Xt keeps it.
    bool inWorkProc = false;
    bool exitRequested = false;
};

// A function-local static created on first use, so every callback and SoXt function shares the
// same state.
LoopState &loop()
{
    static LoopState state;
    return state;
}

// Milliseconds from now until when, rounded up: due in 2.3 ms gives 3, already due gives 0.
unsigned long millisUntil(const SbTime &when)
{
    double seconds = (when - SbTime::getTimeOfDay()).getValue();
    if (seconds <= 0.0) {
        return 0;
    }
    // Round up: an Xt time-out that fires early would find nothing due and spin once more.
    return static_cast<unsigned long>(std::ceil(seconds * 1000.0));
}

// Declared ahead because the queue callbacks below re-arm the sources after processing.
void armSensorSources();

// Xt time-outs fire once, so the flag is cleared before processing and armSensorSources() adds a
// new one for the next due sensor.
void timerQueueCB(XtPointer, XtIntervalId *)
{
    loop().timerArmed = false;
    SoDB::getSensorManager()->processTimerQueue();
    armSensorSources();
}

// The read consumes the expiration count; otherwise the fd would stay readable and Xt would call
// back at once. The fd is non-blocking, and only an interrupted read is retried.
void timerFdCB(XtPointer, int *fd, XtInputId *)
{
    std::uint64_t expirations = 0;
    while (read(*fd, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
    }
    SoDB::getSensorManager()->processTimerQueue();
    armSensorSources();
}

// Arms the timerfd for the absolute time when (gettimeofday clock, as SbTime), or disarms it.
void setTimerFd(int fd, const SbTime *when)
{
    // A zeroed spec passed without TFD_TIMER_ABSTIME disarms the timer, which is the case for when
    // == NULL.
    itimerspec spec = {};
    if (when != NULL) {
        const double seconds = when->getValue();
        // Splits the absolute time: 12.25 s gives tv_sec 12 and tv_nsec 250000000. The fd uses
        // CLOCK_REALTIME, the clock SbTime::getTimeOfDay() reads.
        spec.it_value.tv_sec = static_cast<time_t>(std::floor(seconds));
        spec.it_value.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1.0e9);
        if (spec.it_value.tv_sec <= 0 && spec.it_value.tv_nsec <= 0) {
            spec.it_value.tv_nsec = 1; // zero would disarm: fire at once instead
        }
    }
    timerfd_settime(fd, when != NULL ? TFD_TIMER_ABSTIME : 0, &spec, NULL);
}

// Reached when the work procedure did not get idle time before the delay-sensor timeout; the queue
// is processed with FALSE as its idle argument.
void delayTimeoutCB(XtPointer, XtIntervalId *)
{
    loop().delayTimeoutArmed = false;
    SoDB::getSensorManager()->processDelayQueue(FALSE);
    armSensorSources();
}

// Xt removes a work procedure that returns True, so it returns False while delay sensors remain.
// When none remain, workProcArmed is cleared first, so armSensorSources() does not also remove the
// procedure Xt is about to drop.
Boolean delayWorkProc(XtPointer)
{
    LoopState &st = loop();
    st.inWorkProc = true;
    SoDB::getSensorManager()->processDelayQueue(TRUE);
    st.inWorkProc = false;
    const bool more = SoDB::getSensorManager()->isDelaySensorPending();
    if (!more) {
        st.workProcArmed = false;
    }
    armSensorSources();
    return more ? False : True;
}

// Brings the Xt time-outs and the work procedure in line with Coin's queues. Called by the
// sensor manager whenever a sensor is scheduled or unscheduled, and after each processing.
void armSensorSources()
{
    LoopState &st = loop();
    if (st.app == NULL) {
        return;
    }
    SoSensorManager *sm = SoDB::getSensorManager();

    // isTimerSensorPending() fills when with the due time of the earliest timer sensor.
    SbTime when;
    const bool timerPending = sm->isTimerSensorPending(when) != FALSE;
    if (st.timerFd >= 0) {
        setTimerFd(st.timerFd, timerPending ? &when : NULL);
    } else {
        if (st.timerArmed) {
            XtRemoveTimeOut(st.timerId);
            st.timerArmed = false;
        }
        if (timerPending) {
            st.timerId = XtAppAddTimeOut(st.app, millisUntil(when), timerQueueCB, NULL);
            st.timerArmed = true;
        }
    }

    if (sm->isDelaySensorPending()) {
        // Only one work procedure at a time; a new one is never added from inside the running one.
        if (!st.workProcArmed && !st.inWorkProc) {
            st.workProcId = XtAppAddWorkProc(st.app, delayWorkProc, NULL);
            st.workProcArmed = true;
        }
        // Armed once per pending period and not restarted on each change; a timeout of zero or
        // less leaves delay sensors to the work procedure alone.
        if (!st.delayTimeoutArmed) {
            const SbTime timeout = SoDB::getDelaySensorTimeout();
            if (timeout.getValue() > 0.0) {
                st.delayTimeoutId = XtAppAddTimeOut(
                    st.app, static_cast<unsigned long>(std::ceil(timeout.getValue() * 1000.0)),
                    delayTimeoutCB, NULL);
                st.delayTimeoutArmed = true;
            }
        }
    } else {
        // With the delay queue empty, both of its sources are dropped.
        if (st.workProcArmed && !st.inWorkProc) {
            XtRemoveWorkProc(st.workProcId);
            st.workProcArmed = false;
        }
        if (st.delayTimeoutArmed) {
            XtRemoveTimeOut(st.delayTimeoutId);
            st.delayTimeoutArmed = false;
        }
    }
}

// Installed in init() as the sensor manager's changed callback.
void sensorsChangedCB(void *)
{
    armSensorSources();
}

// Closing the application's main window ends the program, as users expect of a viewer.
void topLevelCloseCB(Widget, XtPointer, XtPointer)
{
    std::exit(0);
}

// Sets mainLoopFor()'s fired flag so it knows Xt has already dropped this one-shot time-out, then
// ends the loop.
void exitTimeoutCB(XtPointer clientData, XtIntervalId *)
{
    *static_cast<bool *>(clientData) = true;
    loop().exitRequested = true;
}

// The OK button's parent is the dialog shell; destroying it also destroys the dialog.
void errorDialogOkCB(Widget w, XtPointer, XtPointer)
{
    XtDestroyWidget(XtParent(w));
}

} // namespace

// Builds a one-element argv from the application name for XtOpenDisplay(), which may consume
// options and adjust argc.
Widget SoXt::init(const char *appName, const char *className)
{
    int argc = 1;
    char *argv[2] = {const_cast<char *>(appName != NULL ? appName : "SoXt"), NULL};
    return init(argc, argv, appName, className);
}

Widget SoXt::init(int &argc, char **argv, const char *appName, const char *className)
{
    LoopState &st = loop();
    // A repeated call returns the existing shell without initialising anything again.
    if (st.topLevel != NULL) {
        return st.topLevel;
    }
    if (appName == NULL) {
        appName = (argc > 0 && argv != NULL && argv[0] != NULL) ? argv[0] : "SoXt";
    }
    if (className == NULL) {
        className = "Inventor";
    }

    SoDB::init();
    SoInteraction::init();

    // The context is created once; if opening the display fails, a later call retries only the
    // display.
    if (st.app == NULL) {
        XtSetLanguageProc(NULL, NULL, NULL);
        XtToolkitInitialize();
        st.app = XtCreateApplicationContext();
    }
    st.display = XtOpenDisplay(st.app, NULL, appName, className, NULL, 0, &argc, argv);
    // Without a display no shell is created and the sensor manager gets no callback.
    if (st.display == NULL) {
        return NULL;
    }
    Arg args[3];
    int n = 0;
    // XmDO_NOTHING keeps the window manager from destroying the shell; its close request goes to
    // topLevelCloseCB() instead.
    XtSetArg(args[n], XmNdeleteResponse, XmDO_NOTHING);
    n++;
    XtSetArg(args[n], XmNallowShellResize, True);
    n++;
    st.topLevel =
        XtAppCreateShell(appName, className, applicationShellWidgetClass, st.display, args, n);
    Atom deleteWindow = XmInternAtom(st.display, const_cast<char *>("WM_DELETE_WINDOW"), False);
    XmAddWMProtocolCallback(st.topLevel, deleteWindow, topLevelCloseCB, NULL);

    // Created once. On failure timerFd stays -1 and armSensorSources() falls back to Xt time-outs.
    if (st.timerFd < 0) {
        st.timerFd = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (st.timerFd >= 0) {
            XtAppAddInput(st.app, st.timerFd, reinterpret_cast<XtPointer>(XtInputReadMask),
                          timerFdCB, NULL);
        }
    }
    // From here every schedule or unschedule re-arms the sources; the direct call covers sensors
    // scheduled before init().
    SoDB::getSensorManager()->setChangedCallback(sensorsChangedCB, NULL);
    armSensorSources();
    return st.topLevel;
}

void SoXt::mainLoop()
{
    LoopState &st = loop();
    if (st.app == NULL) {
        return;
    }
    // Cleared on entry, so an exitMainLoop() call made while no loop ran is discarded, and cleared
    // on return so the next loop runs. XtAppProcessEvent() blocks, so a request takes effect after
    // the event being handled returns.
    st.exitRequested = false;
    while (!st.exitRequested) {
        XtAppProcessEvent(st.app, XtIMAll);
    }
    st.exitRequested = false;
}

void SoXt::exitMainLoop()
{
    loop().exitRequested = true;
}

// E.g. 1.5 s gives a 1500 ms time-out; zero or negative gives 0.
void SoXt::mainLoopFor(double seconds)
{
    LoopState &st = loop();
    if (st.app == NULL) {
        return;
    }
    bool fired = false;
    XtIntervalId id =
        XtAppAddTimeOut(st.app, static_cast<unsigned long>(seconds > 0.0 ? seconds * 1000.0 : 0.0),
                        exitTimeoutCB, &fired);
    mainLoop();
    // When the loop ended early, the pending time-out is removed so it cannot set fired after this
    // frame is gone or end a later loop.
    if (!fired) {
        XtRemoveTimeOut(id);
    }
}

// Repeats rounds until one finds nothing to do. Each round flushes X with XSync() so replies and
// events are queued, handles every pending Xt event, then runs due timer sensors and the delay
// queue directly and re-arms.
void SoXt::processPendingEvents()
{
    LoopState &st = loop();
    if (st.app == NULL) {
        return;
    }
    SoSensorManager *sm = SoDB::getSensorManager();
    // The bound of 1000 rounds ends the loop when sensors keep rescheduling themselves.
    for (int round = 0; round < 1000; ++round) {
        XSync(st.display, False);
        bool didSomething = false;
        while (XtAppPending(st.app) != 0) {
            XtAppProcessEvent(st.app, XtIMAll);
            didSomething = true;
        }
        SbTime when;
        // Only timer sensors already due are run; later ones stay with the armed sources.
        if (sm->isTimerSensorPending(when) && when <= SbTime::getTimeOfDay()) {
            sm->processTimerQueue();
            didSomething = true;
        }
        if (sm->isDelaySensorPending()) {
            sm->processDelayQueue(TRUE);
            didSomething = true;
        }
        armSensorSources();
        if (!didSomething) {
            break;
        }
    }
}

void SoXt::nextEvent(XtAppContext appContext, XEvent *event)
{
    XtAppNextEvent(appContext, event);
}

SbBool SoXt::dispatchEvent(XEvent *event)
{
    return XtDispatchEvent(event) ? TRUE : FALSE;
}

XtAppContext SoXt::getAppContext()
{
    return loop().app;
}

Display *SoXt::getDisplay()
{
    return loop().display;
}

Widget SoXt::getTopLevelWidget()
{
    return loop().topLevel;
}

// Walks up from w, including w itself, to the nearest shell; null when there is none.
Widget SoXt::getShellWidget(Widget w)
{
    while (w != NULL && !XtIsShell(w)) {
        w = XtParent(w);
    }
    return w;
}

void SoXt::show(Widget w)
{
    if (w == NULL) {
        return;
    }
    // A shell is realized, then mapped if it has no parent (the application shell) or popped up
    // without a grab otherwise, and raised.
    if (XtIsShell(w)) {
        XtRealizeWidget(w);
        if (XtParent(w) == NULL) {
            XtMapWidget(w);
        } else {
            XtPopup(w, XtGrabNone);
        }
        XRaiseWindow(XtDisplay(w), XtWindow(w));
        return;
    }
    XtManageChild(w);
    Widget shell = getShellWidget(w);
    // XtWindow() has no window before realization, so raising happens only once both the shell and
    // w are realized.
    if (shell != NULL && XtIsRealized(shell) && XtIsRealized(w)) {
        XRaiseWindow(XtDisplay(shell), XtWindow(shell));
    }
}

void SoXt::hide(Widget w)
{
    if (w == NULL) {
        return;
    }
    // Mirrors show(): a parentless shell is unmapped only when realized, a popup shell is popped
    // down, any other widget is unmanaged.
    if (XtIsShell(w)) {
        if (XtParent(w) == NULL) {
            if (XtIsRealized(w)) {
                XtUnmapWidget(w);
            }
        } else {
            XtPopdown(w);
        }
        return;
    }
    XtUnmanageChild(w);
}

// Sets XmNwidth and XmNheight in pixels; a null widget is ignored.
void SoXt::setWidgetSize(Widget w, const SbVec2s &size)
{
    if (w == NULL) {
        return;
    }
    XtVaSetValues(w, XmNwidth, static_cast<Dimension>(size[0]), XmNheight,
                  static_cast<Dimension>(size[1]), NULL);
}

// A null widget reports a size of 0 by 0.
SbVec2s SoXt::getWidgetSize(Widget w)
{
    if (w == NULL) {
        return SbVec2s(0, 0);
    }
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
    return SbVec2s(static_cast<short>(width), static_cast<short>(height));
}

// Creates a modeless error dialog with only an OK button, under widget or the top-level shell. OK
// or a window-manager close destroys it. Returns null when no widget parent is found.
Widget SoXt::createSimpleErrorDialog(Widget widget, const char *title, const char *message,
                                     const char *detail)
{
    Widget parent = widget != NULL ? widget : loop().topLevel;
    while (parent != NULL && !XtIsWidget(parent)) {
        parent = XtParent(parent); // gadgets cannot parent a dialog shell
    }
    if (parent == NULL) {
        return NULL;
    }
    // E.g. message "Cannot open" and detail "scene.iv" give "Cannot open\nscene.iv";
    // XmStringCreateLtoR() turns the newline into a line break.
    std::string text = message != NULL ? message : "";
    if (detail != NULL) {
        text += "\n";
        text += detail;
    }
    XmString titleString =
        XmStringCreateLocalized(const_cast<char *>(title != NULL ? title : "Error"));
    XmString messageString = XmStringCreateLtoR(const_cast<char *>(text.c_str()),
                                                const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
    Arg args[4];
    int n = 0;
    XtSetArg(args[n], XmNdialogTitle, titleString);
    n++;
    XtSetArg(args[n], XmNmessageString, messageString);
    n++;
    XtSetArg(args[n], XmNdialogStyle, XmDIALOG_MODELESS);
    n++;
    Widget dialog = XmCreateErrorDialog(parent, const_cast<char *>("errorDialog"), args, n);
    XmStringFree(titleString);
    XmStringFree(messageString);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtAddCallback(dialog, XmNokCallback, errorDialogOkCB, NULL);
    // XmDESTROY makes a window-manager close destroy the dialog shell.
    XtVaSetValues(XtParent(dialog), XmNdeleteResponse, XmDESTROY, NULL);
    XtManageChild(dialog);
    return dialog;
}
