// Reading the shape files of simulated objects.
#include "viewer/objects/ShapeFile.h"

#include "appinfo/InstallPaths.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace shapes {

std::string shapePath(const char *fixedPath)
{
    const char *slash = std::strrchr(fixedPath, '/');
    const char *name = slash != nullptr ? slash + 1 : fixedPath;
    const char *dir = std::getenv("GIS_SHAPE_DIR");
    if (dir == nullptr || *dir == '\0') {
        // The fixed path where a site keeps its shapes, else the shapes installed with the
        // program; the fixed path again when neither is there (the default shape follows).
        if (::access(fixedPath, R_OK) == 0)
            return fixedPath;
        const std::string installed = appinfo::dataFile(std::string("shapes/") + name);
        return ::access(installed.c_str(), R_OK) == 0 ? installed : std::string(fixedPath);
    }
    std::string path = dir;
    if (path.back() != '/')
        path += '/';
    return path + name;
}

SoNode *readShape(const char *fixedPath)
{
    const std::string path = shapePath(fixedPath);
    SoInput in;
    // A missing file is expected (the object then gets its default shape): no error message.
    if (!in.openFile(path.c_str(), TRUE))
        return nullptr;
    return SoDB::readAll(&in);
}

} // namespace shapes
