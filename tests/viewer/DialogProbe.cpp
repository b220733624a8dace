// Finds the dialogs that a test program's windows show, from the X server.
#include "DialogProbe.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <thread>

namespace viewertest {

namespace {

// Returns the res_name half of the window's WM_CLASS, or an empty string when the window has no
// class hint. Both halves are freed because XGetClassHint allocates them.
std::string className(Display *d, Window w)
{
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint) == 0)
        return std::string();
    std::string name = hint.res_name != nullptr ? hint.res_name : "";
    if (hint.res_name != nullptr)
        XFree(hint.res_name);
    if (hint.res_class != nullptr)
        XFree(hint.res_class);
    return name;
}

// Returns the window's WM_NAME, or an empty string when it has none.
std::string title(Display *d, Window w)
{
    char *name = nullptr;
    if (XFetchName(d, w, &name) == 0 || name == nullptr)
        return std::string();
    std::string out = name;
    XFree(name);
    return out;
}

// A dialog shell is a top-level window marked transient for its owner's top-level window.
bool findDialog(Display *d, const std::string &appName, const std::string &wanted)
{
    // Only the root's direct children are listed, so only top-level windows (and with them dialog
    // shells) are examined.
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) == 0)
        return false;
    bool found = false;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        Window owner = 0;
        // The && chain stops at the first failing test, so the title and the owner's class are
        // fetched only for viewable windows.
        found = XGetWindowAttributes(d, children[i], &attrs) != 0 &&
                attrs.map_state == IsViewable && title(d, children[i]) == wanted &&
                XGetTransientForHint(d, children[i], &owner) != 0 && className(d, owner) == appName;
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

} // namespace

bool dialogShown(const std::string &appName, const std::string &wanted, int timeoutMs)
{
    Display *d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return false;
    // Even with a timeoutMs of zero the search runs once, because findDialog is called before the
    // clock is compared with the deadline.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool found = false;
    // One display connection is reused for every poll, and the tree is searched again every 100 ms
    // until a match or the deadline.
    while (!(found = findDialog(d, appName, wanted)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XCloseDisplay(d);
    return found;
}

} // namespace viewertest
