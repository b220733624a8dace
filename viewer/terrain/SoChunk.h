// One terrain tile of a scene: its placement, textured level-of-detail mesh and edge aprons.
#pragma once

#include "viewer/gis/GeoPoint.h"

#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSubNode.h>

#include <string>
#include <vector>

class SoGroup;
class SoTerrain;
class SoURLTexture2;

// Children, in order: [0] the tile's translation, [1] a placeholder group, [2] a separator
// holding the tile texture and the terrain, [3] (edge tiles only) the aprons, headed by a
// texture coordinate plane. Until something arrives, one shared empty group stands in.
class SoChunk : public SoSeparator {
    SO_NODE_HEADER(SoChunk);

public:
    // Edge flags: the tile lies on that edge of the whole terrain.
    enum Edge : unsigned { NORTH = 1, SOUTH = 2, WEST = 4, EAST = 8 };
    // Aprons in the order of creation; also the index into apronSlot.
    enum Apron {
        A_NORTH,
        A_EAST,
        A_SOUTH,
        A_WEST,
        A_NORTHWEST,
        A_NORTHEAST,
        A_SOUTHEAST,
        A_SOUTHWEST,
        APRON_COUNT
    };

    static constexpr float sampleDistance = 10.05f;
    // Level-of-detail switch distances of the terrain, in scene units.
    static constexpr float nearRange = 5000.0f;
    static constexpr float farRange = 7000.0f;
    // The flat stand-in of a scene without bounds spans this many scene units.
    static constexpr float flatSide = 6000.0f;
    // Apron heights are this fraction of the tile's edge heights.
    static constexpr float apronHeightFactor = 0.95f;
    // Aprons sample the tile's edge at every apronStep-th sample.
    static constexpr int apronStep = 10;
    // Apron textures: texture coordinate = scene units / texturePeriod.
    static constexpr float texturePeriod = 3072.0f;

    // Registers the node class (and the terrain and texture classes it creates). Needs
    // SoDB::init() first.
    static void initClass();

    // For the type system only: a chunk made this way has no children and ignores
    // setTranslation, setDEM and switchTexTo.
    SoChunk();
    // A tile with north-west corner `corner` (its altitude is ignored), `sizeMinutes` on
    // each side. With boundsGiven set, the bounds (degrees, longitude positive west) decide
    // the edge flags: a side of the tile lying on a bound is an edge of the terrain.
    SoChunk(const GeoPoint &corner, int sizeMinutes, float quality, int tileParam, float zScale,
            unsigned char boundsGiven, float westBound, float northBound, float eastBound,
            float southBound);

    // Places the tile: child 0 becomes a translation by t.
    void setTranslation(const SbVec3f &t);
    // Loads the elevation tile demName(demDir) and builds the terrain, and the aprons for
    // an edge tile. With boundsGiven 0 nothing is fetched and the tile is a flat square.
    // A tile that cannot be fetched or read gives a flat terrain, silently. Calling it again
    // rebuilds terrain and aprons.
    void setDEM(const std::string &demDir, int boundsGiven);
    // The two halves of setDEM for elevation that arrives later (TerrainLoader): a terrain
    // node with this tile's quality, scale and level ranges, to be filled and built; and
    // showing a built one as the tile's terrain, with its aprons (it takes the node over).
    SoTerrain *makeTerrain() const;
    void setTerrain(SoTerrain *t);
    // Starts fetching the tile texture (and the aprons' thumbnails) of the layer directory
    // texDir; each texture replaces its predecessor when it arrives. A texture that cannot be
    // fetched leaves its slot as it is. When the previous switch of a slot has not arrived
    // yet, the slot is emptied so that the older layer cannot land after the newer one.
    void switchTexTo(const std::string &texDir);

    // Resource names of the server layout. demDir and texDir end with "/".
    std::string demName(const std::string &demDir) const;
    std::string textureName(const std::string &texDir) const;
    // The thumbnail of the tile whose north-west corner is `tileCorner`.
    std::string thumbName(const std::string &texDir, const GeoPoint &tileCorner) const;
    // The north-west corner of the neighbouring tile on the side of apron `which`.
    GeoPoint neighbourCorner(int which) const;

    const GeoPoint &getCorner() const { return corner; }
    int getSizeMinutes() const { return sizeMinutes; }
    float getQuality() const { return quality; }
    int getTileParam() const { return tileParam; }
    float getZScale() const { return zScale; }
    unsigned getEdges() const { return edges; }
    // Largest and smallest height of the finest level, in scene units (0 before setDEM).
    float getMaxHeight() const { return maxHeight; }
    float getMinHeight() const { return minHeight; }
    // The terrain node (null before setDEM, and for a scene without bounds).
    SoTerrain *getTerrain() const { return terrain; }
    // The apron group (null unless the tile has edge flags).
    SoGroup *getExtension() const { return extension; }
    // Child index in getExtension() of the texture slot of an apron; -1 if it does not exist.
    int getApronSlot(int which) const;
    // The group that stands in for every child that has not arrived yet.
    SoGroup *getPlaceholder() const { return placeholder; }
    // Whether any texture this chunk started is still on its way.
    bool isFetchingTextures() const;

protected:
    ~SoChunk() override;

private:
    void extendDEM();
    void extendTex(const std::string &texDir);
    // Starts the thumbnail of the tile at tileCorner into the texture slot of apron `which`.
    void addSmallTexture(const std::string &texDir, GeoPoint tileCorner, int which,
                         int keepOrientation);
    // Starts a texture for the slot at child `index` of `parent`. `pending` tracks the last
    // texture started for that slot.
    void startTexture(const std::string &url, SoGroup *parent, int index, SoURLTexture2 *&pending,
                      int keepOrientation);
    void clearAprons();

    GeoPoint corner;
    int sizeMinutes = 0;
    float quality = 0.0f;
    int tileParam = 0;
    float zScale = 1.0f;
    unsigned char boundsGiven = 0;
    float northBound = 0.0f;
    float westBound = 0.0f;
    float eastBound = 0.0f;
    float southBound = 0.0f;
    unsigned edges = 0;
    SoTerrain *terrain = nullptr;
    float maxHeight = 0.0f;
    float minHeight = 0.0f;
    SoGroup *extension = nullptr;
    int apronSlot[APRON_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1};
    SoGroup *placeholder = nullptr;
    // The last texture started for the tile and for each apron (referenced), so that a
    // switch can tell whether its predecessor is still on the way.
    SoURLTexture2 *tilePending = nullptr;
    SoURLTexture2 *apronPending[APRON_COUNT] = {};
    // Textures replaced by a later switch while still on their way (referenced).
    std::vector<SoURLTexture2 *> superseded;
    // The layer directory of the last switchTexTo; empty before the first.
    std::string layerDir;
};
