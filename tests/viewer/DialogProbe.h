// Finds the dialogs that a test program's windows show, from the X server.
#pragma once

#include <string>

namespace viewertest {

// Whether a mapped dialog titled title belongs to the top-level window whose WM_CLASS name is
// appName, waiting up to timeoutMs for it to appear.
bool dialogShown(const std::string &appName, const std::string &title, int timeoutMs = 20000);

} // namespace viewertest
