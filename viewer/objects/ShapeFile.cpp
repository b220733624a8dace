// Reading the shape files of simulated objects.
#include "viewer/objects/ShapeFile.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdlib>
#include <cstring>

namespace shapes {

std::string shapePath(const char *fixedPath)
{
    const char *dir = std::getenv("GIS_SHAPE_DIR");
    if (dir == nullptr || *dir == '\0')
        return fixedPath;
    const char *slash = std::strrchr(fixedPath, '/');
    std::string path = dir;
    if (path.back() != '/')
        path += '/';
    return path + (slash != nullptr ? slash + 1 : fixedPath);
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
