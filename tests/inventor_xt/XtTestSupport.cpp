// Helpers for the component-layer tests.
// GoogleTest before the X headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "XtTestSupport.h"

#include <Inventor/Xt/SoXt.h>

#include <Inventor/SbTime.h>

#include <X11/Xutil.h>
#include <Xm/Xm.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>

namespace xttest {

Widget topLevel()
{
    // The shell is cached for the whole process, so every test shares one SoXt initialisation. A
    // failed init leaves the cache empty, and a later call tries again.
    static Widget shell = NULL;
    if (shell == NULL) {
        if (std::getenv("DISPLAY") == NULL) {
            ADD_FAILURE() << "no DISPLAY (run through ./test.sh, which starts Xvfb)";
            return NULL;
        }
        // A server that is resetting (its last client just left) refuses briefly: retry.
        for (int attempt = 0; attempt < 20 && shell == NULL; ++attempt) {
            shell = SoXt::init("inventor_xt_tests", "Inventor");
            if (shell == NULL) {
                usleep(100000);
            }
        }
        if (shell == NULL) {
            ADD_FAILURE() << "SoXt::init failed on DISPLAY " << std::getenv("DISPLAY");
        }
    }
    return shell;
}

namespace {

// Asks the server to keep the contents of this window and, recursively, of all its children, so
// that a later XGetImage can read what was drawn even where the window is covered.
void keepContents(Display *dpy, Window window)
{
    XSetWindowAttributes attributes = {};
    attributes.backing_store = Always;
    XChangeWindowAttributes(dpy, window, CWBackingStore, &attributes);
    Window root = None, parent = None;
    Window *children = NULL;
    unsigned int count = 0;
    // XQueryTree fails on a window that no longer exists. In that case there are no children to
    // walk and nothing to free.
    if (XQueryTree(dpy, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            keepContents(dpy, children[i]);
        }
        XFree(children);
    }
}

} // namespace

void prepareShell(Widget shell)
{
    // Places each test process in one cell of a 5 x 4 grid of 250-pixel cells. For example, a pid
    // giving slot 14 puts the shell at x = (14 % 5) * 250 = 1000 and y = (14 / 5) * 250 = 500.
    const int slot = static_cast<int>(getpid() % 20);
    XtVaSetValues(shell, XmNx, static_cast<Position>((slot % 5) * 250), XmNy,
                  static_cast<Position>((slot / 5) * 250), NULL);
    // The shell must be realized before keepContents, since only then does it have a window.
    XtRealizeWidget(shell);
    keepContents(XtDisplay(shell), XtWindow(shell));
}

// Returns true as soon as the predicate holds and false once the deadline has passed. The
// predicate is checked again right after pending events are processed, so a condition met by those
// events needs no further 20 ms loop.
bool runUntil(const std::function<bool()> &pred, double timeoutSeconds)
{
    const SbTime end = SbTime::getTimeOfDay() + SbTime(timeoutSeconds);
    while (!pred()) {
        if (SbTime::getTimeOfDay() > end) {
            return false;
        }
        SoXt::processPendingEvents();
        if (pred()) {
            return true;
        }
        // A short run of the main loop lets timers and sensors fire as well, which processing
        // pending events alone may not do.
        SoXt::mainLoopFor(0.02);
    }
    return true;
}

void settle()
{
    SoXt::processPendingEvents();
}

Rgb readPixel(Widget w, int x, int y)
{
    Display *dpy = XtDisplay(w);
    // Syncing first makes sure that all drawing requests already sent are done before the pixel is
    // read.
    XSync(dpy, False);
    XImage *image = XGetImage(dpy, XtWindow(w), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == NULL) {
        ADD_FAILURE() << "XGetImage failed at " << x << "," << y;
        return Rgb{-1, -1, -1};
    }
    const unsigned long pixel = XGetPixel(image, 0, 0);
    // Shifts the mask down to its lowest set bit and scales the field to 0..255. For example, a
    // 5-bit mask holding 16 gives 16 * 255 / 31 = 131.
    auto component = [pixel](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        const unsigned long value = (pixel >> shift) & mask;
        return mask != 0 ? static_cast<int>(value * 255 / mask) : 0;
    };
    Rgb rgb{component(image->red_mask), component(image->green_mask), component(image->blue_mask)};
    XDestroyImage(image);
    return rgb;
}

bool near(const Rgb &pixel, const SbColor &expected, int tolerance)
{
    // The expected channels are scaled to 0..255 and rounded. For example, 0.4 * 255 + 0.5 =
    // 102.5, which truncates to 102.
    const int r = static_cast<int>(expected[0] * 255.0f + 0.5f);
    const int g = static_cast<int>(expected[1] * 255.0f + 0.5f);
    const int b = static_cast<int>(expected[2] * 255.0f + 0.5f);
    return std::abs(pixel.r - r) <= tolerance && std::abs(pixel.g - g) <= tolerance &&
           std::abs(pixel.b - b) <= tolerance;
}

namespace {

void fillCommon(Widget w, XEvent &event, int type)
{
    event.xany.type = type;
    event.xany.display = XtDisplayOfObject(w);
    event.xany.window = XtWindowOfObject(w);
    // This marks the event as synthetic, the same flag XSendEvent sets on events it delivers.
    event.xany.send_event = True;
}

void send(Widget w, XEvent &event, long mask)
{
    // The event propagates up the window tree and is flushed at once, so the server has it before
    // the caller next processes events.
    XSendEvent(XtDisplayOfObject(w), XtWindowOfObject(w), True, mask, &event);
    XFlush(XtDisplayOfObject(w));
}

// A gadget has no window: its events arrive in the parent's window, at the gadget's place.
void gadgetOffset(Widget w, int &x, int &y)
{
    if (!XtIsWidget(w)) {
        Position gx = 0, gy = 0;
        XtVaGetValues(w, XmNx, &gx, XmNy, &gy, NULL);
        x += gx;
        y += gy;
    }
}

// Root coordinates of a window point (Motif checks them before activating a button).
void rootPosition(Widget w, int x, int y, int &rootX, int &rootY)
{
    Window child = None;
    Display *dpy = XtDisplayOfObject(w);
    XTranslateCoordinates(dpy, XtWindowOfObject(w), DefaultRootWindow(dpy), x, y, &rootX, &rootY,
                          &child);
}

} // namespace

// The state is the button and modifier state just before the event, which is why callers pass the
// held button's mask with a release. The coordinates are relative to the widget and are shifted
// for gadgets.
void sendButton(Widget w, int button, bool press, int x, int y, unsigned int state)
{
    XEvent event = {};
    gadgetOffset(w, x, y);
    fillCommon(w, event, press ? ButtonPress : ButtonRelease);
    event.xbutton.root = DefaultRootWindow(XtDisplayOfObject(w));
    event.xbutton.subwindow = None;
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    rootPosition(w, x, y, event.xbutton.x_root, event.xbutton.y_root);
    event.xbutton.state = state;
    event.xbutton.button = static_cast<unsigned int>(button);
    event.xbutton.same_screen = True;
    send(w, event, press ? ButtonPressMask : ButtonReleaseMask);
}

void sendMotion(Widget w, int x, int y, unsigned int state)
{
    XEvent event = {};
    gadgetOffset(w, x, y);
    fillCommon(w, event, MotionNotify);
    event.xmotion.root = DefaultRootWindow(XtDisplayOfObject(w));
    event.xmotion.time = CurrentTime;
    event.xmotion.x = x;
    event.xmotion.y = y;
    rootPosition(w, x, y, event.xmotion.x_root, event.xmotion.y_root);
    event.xmotion.state = state;
    event.xmotion.same_screen = True;
    send(w, event, PointerMotionMask | ButtonMotionMask);
}

void sendKey(Widget w, unsigned long keysym, bool press, unsigned int state)
{
    XEvent event = {};
    fillCommon(w, event, press ? KeyPress : KeyRelease);
    event.xkey.root = DefaultRootWindow(XtDisplayOfObject(w));
    event.xkey.time = CurrentTime;
    event.xkey.state = state;
    // The keycode comes from the display's current keyboard mapping for the keysym. The pointer
    // coordinates are left at zero.
    event.xkey.keycode = XKeysymToKeycode(XtDisplayOfObject(w), keysym);
    event.xkey.same_screen = True;
    send(w, event, press ? KeyPressMask : KeyReleaseMask);
}

// Returns the sum of the process's user and system CPU time, in seconds.
double cpuSeconds()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1.0e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1.0e6;
}

} // namespace xttest
