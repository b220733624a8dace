// SoXt: initialises Coin and the X toolkit, drives Coin's sensors from the Xt loop, and offers
// small helpers (showing widgets, the simple error dialog).
#pragma once

#include <Inventor/SbBasic.h>
#include <Inventor/SbLinear.h>

#include <X11/Intrinsic.h>

class SoXt {
public:
    // Initialises Coin (SoDB, node kits, interaction) and Xt, opens the display and creates the
    // application's top-level shell, named appName, of class className. Returns the shell, or
    // null when the display cannot be opened (nothing is printed then). Later calls return the
    // shell of the first call.
    static Widget init(const char *appName, const char *className = "Inventor");
    // As above, with the program's command line (Xt options are removed from argc/argv).
    static Widget init(int &argc, char **argv, const char *appName,
                       const char *className = "Inventor");

    // Runs the Xt event loop with Coin's timer and delay queues until exitMainLoop() is called.
    // Blocks in the X connection when nothing is due (no busy loop).
    static void mainLoop();
    // Makes mainLoop() (or mainLoopFor()) return after the event being dispatched.
    static void exitMainLoop();
    // Runs the loop like mainLoop() for the given number of seconds (or until exitMainLoop()).
    static void mainLoopFor(double seconds);
    // Dispatches everything that is due now (X events, Xt timers and inputs, Coin's timer queue
    // and delay queue) without waiting. Returns after the queues are empty.
    static void processPendingEvents();

    // Blocks for the next X event; dispatches Xt timers and inputs while waiting.
    static void nextEvent(XtAppContext appContext, XEvent *event);
    // Dispatches one X event. Returns TRUE when a widget took it.
    static SbBool dispatchEvent(XEvent *event);

    static XtAppContext getAppContext();
    static Display *getDisplay();
    static Widget getTopLevelWidget();
    // The shell widget that contains the widget (the widget itself when it is a shell).
    static Widget getShellWidget(Widget w);

    // Manages and realises the widget; a shell is popped up (mapped) and raised.
    static void show(Widget w);
    // Unmanages the widget; a shell is popped down.
    static void hide(Widget w);
    static void setWidgetSize(Widget w, const SbVec2s &size);
    static SbVec2s getWidgetSize(Widget w);

    // A Motif error dialog on widget (or the top-level shell when null) with the title, the
    // message and, when detail is not null, the detail as a second line. Only an OK button;
    // pressing it destroys the dialog. Returns the message-box widget of the dialog.
    static Widget createSimpleErrorDialog(Widget widget, const char *title, const char *message,
                                          const char *detail = NULL);

private:
    SoXt() = delete;
};
