// Reading the shape file of a simulated object, with the shape directory that may replace the
// fixed one.
#pragma once

#include <string>

class SoNode;

namespace shapes {

// The path to read for a fixed shape file path: with GIS_SHAPE_DIR set and not empty, the file's
// name in that directory; otherwise the fixed path when it is readable, else the file of that
// name among the installed shapes when it is there, else the fixed path.
std::string shapePath(const char *fixedPath);
// Reads all of the file into one node (not referenced); null when the file is missing or holds
// no scene. Reports nothing.
SoNode *readShape(const char *fixedPath);

} // namespace shapes
