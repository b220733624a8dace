// Fuzzes the readers of the GIS tag texts of scene files. The first input byte picks the
// reader, the rest is the text (up to its first NUL, as the scene parser hands it over).
#include "FuzzSupport.h"

#include "viewer/gis/TagText.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The bytes after the selector are copied into a std::string so that c_str() gives the readers
    // a NUL-terminated text; a NUL inside the input ends the text the readers see, and an input of
    // one byte gives them an empty text.
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const char *t = text.c_str();
    // The selector wraps over ten readers: byte 23 gives 3 (readScale), byte 9 or 19 falls to the
    // default (readV5DFile).
    switch (data[0] % 10) {
    case 0: {
        std::string root;
        // Each result is passed to fuzz::consume only when the reader reports success.
        if (tagtext::readRoot(t, root))
            fuzz::consume(root.size());
        break;
    }
    case 1: {
        GeoPoint origin;
        if (tagtext::readOrigin(t, origin))
            fuzz::consume(origin);
        break;
    }
    case 2: {
        GeoPoint nw, se;
        if (tagtext::readBounds(t, nw, se))
            fuzz::consume(se);
        break;
    }
    case 3: {
        // The three scales start at zero and are summed only after a successful read.
        double sx = 0, sy = 0, sz = 0;
        if (tagtext::readScale(t, sx, sy, sz))
            fuzz::consume(sx + sy + sz);
        break;
    }
    case 4: {
        tagtext::Terrain terrain;
        if (tagtext::readTerrain(t, terrain))
            fuzz::consume(terrain);
        break;
    }
    case 5: {
        tagtext::Texture texture;
        if (tagtext::readTexture(t, texture))
            fuzz::consume(texture.key.size() + texture.description.size());
        break;
    }
    case 6: {
        tagtext::AreaText area;
        if (tagtext::readArea(t, area))
            fuzz::consume(area.name.size());
        break;
    }
    case 7: {
        GeoPoint position;
        if (tagtext::readPosition(t, position))
            fuzz::consume(position);
        break;
    }
    case 8: {
        // The reader fills a three-element float array in place.
        float direction[3] = {0, 0, 0};
        if (tagtext::readDirection(t, direction))
            fuzz::consume(direction);
        break;
    }
    default: {
        std::string path;
        if (tagtext::readV5DFile(t, path))
            fuzz::consume(path.size());
        break;
    }
    }
    return 0;
}
