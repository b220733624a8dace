// Helpers for the component-layer tests: one SoXt initialisation per process, running the loop
// until a condition holds, reading window pixels and sending synthetic X input.
#pragma once

#include <Inventor/SbColor.h>
#include <Inventor/SbLinear.h>

#include <X11/Intrinsic.h>

#include <functional>

namespace xttest {

// The application shell of SoXt::init (made once per process); fails the test without display.
Widget topLevel();

// Prepares a component's own shell for pixel tests: realises it at a place of its own on the
// screen (tests run in parallel on one server) and asks the server to keep the contents of its
// windows (backing store), so that overlapping windows neither hide pixels nor cause redraws.
void prepareShell(Widget shell);

// Runs the Xt loop (with Coin's sensors) until pred() holds or timeoutSeconds pass.
bool runUntil(const std::function<bool()> &pred, double timeoutSeconds = 5.0);

// Processes everything that is due now.
void settle();

// Colour of the window pixel (x, y from the top-left corner), each component 0..255.
struct Rgb {
    int r, g, b;
};
Rgb readPixel(Widget w, int x, int y);
// TRUE when every component is within tolerance of the colour given as 0..1 floats.
bool near(const Rgb &pixel, const SbColor &expected, int tolerance = 20);

// Synthetic input sent to the widget's window (coordinates from the top-left corner).
void sendButton(Widget w, int button, bool press, int x, int y, unsigned int state = 0);
void sendMotion(Widget w, int x, int y, unsigned int state);
void sendKey(Widget w, unsigned long keysym, bool press, unsigned int state = 0);

// Seconds of CPU time this process has used.
double cpuSeconds();

} // namespace xttest
