// Linked into the test programs that move the real pointer: they run on the X server named by
// GIS_TEST_POINTER_DISPLAY when the test command provides one, so that no window of a test
// running beside them can appear under the pointer. Programs they start inherit the display.
#include <cstdlib>

namespace {

const bool movedToPointerDisplay = [] {
    const char *display = std::getenv("GIS_TEST_POINTER_DISPLAY");
    if (display != nullptr && *display != '\0') {
        setenv("DISPLAY", display, 1);
        return true;
    }
    return false;
}();

} // namespace
