// The viewer's environment settings, parsed apart from the component so that they can be tested.
#pragma once

#include <string>

namespace viewerenv {

// True when value equals "RADAR_OPERATOR", ignoring case.
bool isRadarOperatorMode(const char *value);
// Reads "%f,%f"; true (and both set) only when both numbers were read.
bool parseClipping(const char *value, float &nearDistance, float &farDistance);
// Reads "%f"; true (and factor set) when the number was read.
bool parseStereo(const char *value, float &factor);
// Directory where scene textures are stored: GIS_TEXTURE_DIR when set and not empty, else
// "/scratch/GIS_cache/"; always ends in "/".
std::string textureDirectory();
// Most frames per second drawn for moving simulated objects and a followed one: GIS_FRAME_RATE
// when it holds a number from 1 to 1000, else 60.
double frameRate(const char *value);
// True when GIS_TRACE is set (to anything): the viewer then logs its message traffic.
bool traceEnabled();

} // namespace viewerenv
