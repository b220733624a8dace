// Reads back the contents of a test program's top-level window from the X server.
#include "WindowCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace viewertest {

namespace {

// A connection of its own. Windows of other tests on the same server come and go while the tree
// is walked: a window that vanished between two requests must not end the test process.
Display *openDisplay()
{
    // XSetErrorHandler is process-wide, so this lambda replaces any handler set earlier for every
    // connection in the process. Returning from it, instead of the default handler's exit, lets
    // the call that failed simply return.
    XSetErrorHandler([](Display *, XErrorEvent *e) {
        // Windows that vanish mid-walk raise BadWindow, BadDrawable or BadMatch, and these pass
        // silently; any other code is still reported on stderr.
        if (e->error_code != BadWindow && e->error_code != BadDrawable && e->error_code != BadMatch)
            std::fprintf(stderr, "X error %d ignored\n", e->error_code);
        return 0;
    });
    return XOpenDisplay(nullptr);
}

// Searches the tree below w for a viewable window whose WM_CLASS name is appName.
Window findByClass(Display *d, Window w, const std::string &appName, int depth)
{
    // Zero-initialised so both name pointers start as null; a hint may come back with either of
    // them missing.
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) != 0) {
        // Only the instance name (res_name) is compared; the class name is never looked at.
        const bool match = hint.res_name != nullptr && appName == hint.res_name;
        // XGetClassHint allocates both strings, so they are freed here and the comparison result
        // is kept in a bool first.
        if (hint.res_name != nullptr)
            XFree(hint.res_name);
        if (hint.res_class != nullptr)
            XFree(hint.res_class);
        XWindowAttributes attrs;
        // A match that is not yet viewable is not returned and does not stop the search; its
        // children are still walked.
        if (match && XGetWindowAttributes(d, w, &attrs) != 0 && attrs.map_state == IsViewable)
            return w;
    }
    // The root is depth 0, so windows up to two levels below it are tested, for example a client
    // window inside a frame window. Anything deeper is never reached.
    if (depth >= 2)
        return 0;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    // If the window went away before this query, its subtree counts as holding no match.
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0)
        return 0;
    Window found = 0;
    // Depth-first in the order XQueryTree returns the children; the first match found ends the
    // loop.
    for (unsigned int i = 0; i < n && found == 0; ++i)
        found = findByClass(d, children[i], appName, depth + 1);
    if (children != nullptr)
        XFree(children);
    return found;
}

// Counts the zero bits below the lowest set bit, for example 16 for 0xFF0000; a zero mask gives 0.
int shiftOf(unsigned long mask)
{
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

} // namespace

unsigned long findAppWindow(Display *d, const std::string &appName)
{
    return findByClass(d, DefaultRootWindow(d), appName, 0);
}

// Searches once before looking at the clock, so a timeout of 0 still makes one attempt. After that
// it polls every 100 ms.
unsigned long waitForAppWindow(Display *d, const std::string &appName, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Window w = findAppWindow(d, appName);
        if (w != 0 || std::chrono::steady_clock::now() > end)
            return w;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Uses a connection of its own that is closed on every path once opened. image is written only
// when XGetImage succeeds.
bool captureWindow(const std::string &appName, Image &image, int timeoutMs)
{
    Display *d = openDisplay();
    if (d == nullptr)
        return false;
    const Window w = waitForAppWindow(d, appName, timeoutMs);
    bool ok = false;
    XWindowAttributes attrs;
    if (w != 0 && XGetWindowAttributes(d, w, &attrs) != 0) {
        // Raising and syncing first puts the window above others, so XGetImage does not read
        // pixels from windows covering it.
        XRaiseWindow(d, w);
        XSync(d, False);
        XImage *img = XGetImage(d, w, 0, 0, static_cast<unsigned>(attrs.width),
                                static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
        if (img != nullptr) {
            const Visual *v = attrs.visual;
            const int rs = shiftOf(v->red_mask), gs = shiftOf(v->green_mask),
                      bs = shiftOf(v->blue_mask);
            image.width = attrs.width;
            image.height = attrs.height;
            // Pixel (x, y) starts at byte 3 * (y * width + x); with a width of 4, pixel (1, 2)
            // starts at byte 27.
            image.rgb.resize(static_cast<std::size_t>(3 * attrs.width * attrs.height));
            for (int y = 0; y < attrs.height; ++y) {
                for (int x = 0; x < attrs.width; ++x) {
                    const unsigned long p = XGetPixel(img, x, y);
                    unsigned char *out = &image.rgb[3 * (y * attrs.width + x)];
                    // Each channel is masked and shifted down: with red_mask 0xFF0000, pixel
                    // 0x336699 gives red 0x33, green 0x66 and blue 0x99.
                    out[0] = static_cast<unsigned char>((p & v->red_mask) >> rs);
                    out[1] = static_cast<unsigned char>((p & v->green_mask) >> gs);
                    out[2] = static_cast<unsigned char>((p & v->blue_mask) >> bs);
                }
            }
            XDestroyImage(img);
            ok = true;
        }
    }
    XCloseDisplay(d);
    return ok;
}

std::string windowTitle(const std::string &appName, int timeoutMs)
{
    Display *d = openDisplay();
    if (d == nullptr)
        return std::string();
    std::string title;
    const Window w = waitForAppWindow(d, appName, timeoutMs);
    char *name = nullptr;
    // XFetchName allocates the name it returns. A missing window, a missing WM_NAME or a failed
    // connection all give an empty title.
    if (w != 0 && XFetchName(d, w, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    XCloseDisplay(d);
    return title;
}

} // namespace viewertest
