// The viewer's environment settings.
#include "viewer/ViewerEnv.h"

#include <cstdio>
#include <cstdlib>
#include <strings.h>

namespace viewerenv {

bool isRadarOperatorMode(const char *value)
{
    return value != nullptr && strcasecmp(value, "RADAR_OPERATOR") == 0;
}

bool parseClipping(const char *value, float &nearDistance, float &farDistance)
{
    // Both numbers go into temporaries first, so a partial read such as "5," leaves both outputs
    // unchanged.
    float n, f;
    if (value == nullptr || std::sscanf(value, "%f,%f", &n, &f) != 2)
        return false;
    nearDistance = n;
    farDistance = f;
    return true;
}

bool parseStereo(const char *value, float &factor)
{
    float v;
    if (value == nullptr || std::sscanf(value, "%f", &v) != 1)
        return false;
    factor = v;
    return true;
}

std::string textureDirectory()
{
    const char *env = std::getenv("GIS_TEXTURE_DIR");
    // An empty GIS_TEXTURE_DIR counts as unset, so dir is never empty and back() below always has
    // a character to read.
    std::string dir = (env != nullptr && *env != '\0') ? env : "/scratch/GIS_cache/";
    if (dir.back() != '/')
        dir += '/';
    return dir;
}

double frameRate(const char *value)
{
    double rate;
    char rest;
    // The %c after the number matches only when a non-space character follows, which makes the
    // count 2: "30fps" falls back to 60, while "30 " is accepted. The negated comparisons also
    // send NaN to 60.
    if (value == nullptr || std::sscanf(value, "%lf %c", &rate, &rest) != 1 || !(rate >= 1.0) ||
        !(rate <= 1000.0))
        return 60.0;
    return rate;
}

bool traceEnabled()
{
    return std::getenv("GIS_TRACE") != nullptr;
}

} // namespace viewerenv
