// What the viewer does with the objects and the weather file that a scene's tags name.
#include "viewer/SoXtWebViewer.h"

#include "viewer/loading/HeldNode.h"
#include "viewer/net/URL.h"

#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cstring>

void SoXtWebViewer::objectTagged(SoSeparator *object, const GeoPoint &position)
{
    // The object goes onto the terrain: a loading terrain is waited for (the object stays as
    // tagged until then, and so never stands in the way of its own probe).
    std::shared_ptr<SoSeparator> held = holdNode(object);
    whenTerrainReady([this, held, position]() {
        SbVec3f at(
            static_cast<float>((double(sceneOriginLon) - position.longitude) / 3600.0 * lonScale),
            static_cast<float>(sceneOriginHeight / 100.0 * heightScale),
            static_cast<float>((double(sceneOriginLat) - position.latitude) / 3600.0 * latScale));
        // The terrain usually lies above the origin's height; the origin's height stays when
        // there is no ground at the place.
        SbVec3f probe = at;
        if (pointOnGround(probe) != 0)
            at = probe;
        SoTranslation *translation = new SoTranslation;
        translation->translation.setValue(at);
        held->replaceChild(0, translation);
    });
}

void SoXtWebViewer::v5dFileTagged(const std::string &path)
{
    v5dFileName = path;
    // The weather file is read from the local disk; a file URL names it as well. Its volume
    // stands on the terrain: opened once the terrain's heights are known.
    const std::string file =
        URL::isFileURL(path.c_str()) ? path.substr(std::strlen(URL::FILE_PREFIX)) : path;
    whenTerrainReady([this, file]() { setV5DFile(file); });
}
