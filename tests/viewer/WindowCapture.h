// Reads back the contents of a test program's top-level window from the X server.
#pragma once

#include <string>
#include <vector>

struct _XDisplay;

namespace viewertest {

// The viewable top-level window (its X ID) whose WM_CLASS name is appName, found at once;
// 0 when there is none.
unsigned long findAppWindow(_XDisplay *display, const std::string &appName);
// The same, waiting up to timeoutMs for the window to appear.
unsigned long waitForAppWindow(_XDisplay *display, const std::string &appName,
                               int timeoutMs = 20000);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb; // 3 bytes per pixel, rows top to bottom

    const unsigned char *at(int x, int y) const { return &rgb[3 * (y * width + x)]; }
};

// Finds the mapped top-level window whose WM_CLASS name is appName (waiting up to timeoutMs for
// it to appear), raises it and reads its pixels. False when there is no such window.
bool captureWindow(const std::string &appName, Image &image, int timeoutMs = 20000);

// The title (WM_NAME) of the top-level window of appName; empty when not found.
std::string windowTitle(const std::string &appName, int timeoutMs = 20000);

} // namespace viewertest
