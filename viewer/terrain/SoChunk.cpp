// Terrain tile node: placement, elevation loading, aprons and texture layers.
#include "viewer/terrain/SoChunk.h"

#include "viewer/net/SoURLTexture2.h"
#include "viewer/terrain/SoTerrain.h"
#include "viewer/terrain/URLDEM.h"

#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoTextureCoordinatePlane.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

SO_NODE_SOURCE(SoChunk)

namespace {

// Whether a bound (degrees, as the tag parser stores it in single precision) lies on the
// given whole arc-second. Compared in arc-seconds, so that tile sizes whose edges are not
// binary fractions of a degree (10 minutes, 20 minutes) are recognised as well.
bool onBound(float bound, long long seconds)
{
    // Degrees are converted to arc-seconds. 10 minutes is about 0.1666667 degrees in single
    // precision, close to 600 seconds, which rounds to 600.
    const double s = static_cast<double>(bound) * 3600.0;
    // Written as a negated comparison so that NaN fails as well, and so that NaN and huge values
    // never reach llround.
    if (!(std::fabs(s) < 1.0e9))
        return false;
    return std::llround(s) == seconds;
}

// Index of the tile separator among the chunk's children, and of the slots inside it.
constexpr int TRANSLATION = 0;
// Child 1, between the translation and the tile, keeps the placeholder it was given.
constexpr int TILE = 2;
constexpr int TILE_TEXTURE = 0;
constexpr int TILE_TERRAIN = 1;

SoSeparator *apronNode(const std::vector<SbVec3f> &points)
{
    // Points 0 and 1 are the far corners, 2..k run along the tile's edge.
    auto *sep = new SoSeparator;
    auto *coords = new SoCoordinate3;
    coords->point.setValues(0, static_cast<int>(points.size()), points.data());
    auto *faces = new SoIndexedFaceSet;
    std::vector<int32_t> index;
    const int k = static_cast<int>(points.size()) - 1;
    // The edge is split at point m: points 2..m fan from far corner 1, the triangle (0, 1, m)
    // joins the corners, and m..k fan from corner 0. With 10 points, k = 9 and m = 4, giving
    // (1,2,3), (1,3,4), (0,1,4), then (0,4,5) to (0,8,9). With fewer than 8 points, m = 2 and the
    // whole edge fans from point 0.
    const int m = k - 1 >= 6 ? (k - 1) / 2 : 2;
    auto triangle = [&index](int a, int b, int c) { index.insert(index.end(), {a, b, c, -1}); };
    for (int c = 2; c <= m - 1; ++c)
        triangle(1, c, c + 1);
    triangle(0, 1, m);
    for (int c = m; c <= k - 1; ++c)
        triangle(0, c, c + 1);
    faces->coordIndex.setValues(0, static_cast<int>(index.size()), index.data());
    sep->addChild(coords);
    sep->addChild(faces);
    return sep;
}

SoSeparator *cornerNode(const SbVec3f (&points)[4])
{
    // A single quad over four points, which fills the square between two aprons at a corner.
    auto *sep = new SoSeparator;
    auto *coords = new SoCoordinate3;
    coords->point.setValues(0, 4, points);
    auto *face = new SoFaceSet;
    face->numVertices.setValue(4);
    sep->addChild(coords);
    sep->addChild(face);
    return sep;
}

} // namespace

void SoChunk::initClass()
{
    // Guarded so that repeated calls register the type only once. The node types that the chunk
    // places are registered along with it.
    if (getClassTypeId() == SoType::badType())
        SO_NODE_INIT_CLASS(SoChunk, SoSeparator, "Separator");
    SoTerrain::initClass();
    if (SoURLTexture2::getClassTypeId() == SoType::badType())
        SoURLTexture2::initClass();
}

SoChunk::SoChunk()
{
    // A default-built chunk has no children, so every setter that checks for the tile slot does
    // nothing on it.
    SO_NODE_CONSTRUCTOR(SoChunk);
    placeholder = new SoGroup;
    placeholder->ref();
}

SoChunk::SoChunk(const GeoPoint &c, int minutes, float q, int param, float zs, unsigned char given,
                 float west, float north, float east, float south)
    : corner(c.longitude, c.latitude, 0), sizeMinutes(minutes), quality(q), tileParam(param),
      zScale(zs), boundsGiven(given), northBound(north), westBound(west), eastBound(east),
      southBound(south)
{
    SO_NODE_CONSTRUCTOR(SoChunk);
    // One referenced placeholder fills both top slots and both tile slots. The reference keeps it
    // alive as the slots are replaced.
    placeholder = new SoGroup;
    placeholder->ref();
    addChild(placeholder);
    addChild(placeholder);
    auto *tile = new SoSeparator;
    tile->addChild(placeholder);
    tile->addChild(placeholder);
    addChild(tile);

    if (boundsGiven) {
        // Corner coordinates are in arc-seconds. The north and west edges lie on the corner, and
        // the south and east edges lie one tile size lower in latitude and longitude. Only edges
        // that fall on a given scene bound get aprons.
        const long long size = static_cast<long long>(sizeMinutes) * 60;
        if (onBound(northBound, corner.latitude))
            edges |= NORTH;
        if (onBound(westBound, corner.longitude))
            edges |= WEST;
        if (onBound(southBound, corner.latitude - size))
            edges |= SOUTH;
        if (onBound(eastBound, corner.longitude - size))
            edges |= EAST;
    }
    if (edges) {
        // The extension exists only when there is at least one such edge. Its plane maps z to S
        // and x to T with period texturePeriod, for the aprons added after it.
        extension = new SoGroup;
        auto *plane = new SoTextureCoordinatePlane;
        plane->directionS.setValue(0.0f, 0.0f, 1.0f / texturePeriod);
        plane->directionT.setValue(1.0f / texturePeriod, 0.0f, 0.0f);
        extension->addChild(plane);
        addChild(extension);
    }
}

SoChunk::~SoChunk()
{
    // Pending and superseded textures each hold a reference, taken in startTexture().
    if (tilePending)
        tilePending->unref();
    for (SoURLTexture2 *t : apronPending) {
        if (t)
            t->unref();
    }
    for (SoURLTexture2 *t : superseded)
        t->unref();
    if (placeholder)
        placeholder->unref();
}

int SoChunk::getApronSlot(int which) const
{
    // An index out of range reads as no apron.
    return which >= 0 && which < APRON_COUNT ? apronSlot[which] : -1;
}

std::string SoChunk::demName(const std::string &demDir) const
{
    return demDir + std::to_string(sizeMinutes) + "/" + corner.toString() + ".dem";
}

std::string SoChunk::textureName(const std::string &texDir) const
{
    return texDir + std::to_string(sizeMinutes) + "/" + corner.toString() + ".ppm";
}

std::string SoChunk::thumbName(const std::string &texDir, const GeoPoint &tileCorner) const
{
    return texDir + std::to_string(sizeMinutes) + "/thumbs/" + tileCorner.toString() + ".ppm";
}

GeoPoint SoChunk::neighbourCorner(int which) const
{
    // One tile size per step, in arc-seconds (900 for the 15-minute tiles of generated scenes).
    static const int lonSteps[APRON_COUNT] = {0, -1, 0, 1, 1, -1, -1, 1};
    // Entry i belongs to apron i. Latitude + 1 is one tile north and longitude - 1 is one tile
    // east, as the constructor places the east edge. The entries run north, east, south, west,
    // then the northwest, northeast, southeast and southwest diagonals.
    static const int latSteps[APRON_COUNT] = {1, 0, -1, 0, 1, 1, -1, -1};
    if (which < 0 || which >= APRON_COUNT)
        return corner;
    // The size comes from the scene file: keep the arithmetic defined for any value.
    const long long step = static_cast<long long>(sizeMinutes) * 60;
    // The offset is formed in 64 bits and then narrowed back to the 32-bit corner.
    return GeoPoint(static_cast<std::int32_t>(corner.longitude + lonSteps[which] * step),
                    static_cast<std::int32_t>(corner.latitude + latSteps[which] * step), 0);
}

bool SoChunk::isFetchingTextures() const
{
    if (tilePending && tilePending->isFetching())
        return true;
    for (SoURLTexture2 *t : apronPending) {
        if (t && t->isFetching())
            return true;
    }
    for (SoURLTexture2 *t : superseded) {
        if (t->isFetching())
            return true;
    }
    return false;
}

void SoChunk::setTranslation(const SbVec3f &t)
{
    // Ignored on a chunk that lacks its three slots.
    if (getNumChildren() <= TILE)
        return;
    auto *translation = new SoTranslation;
    translation->translation.setValue(t);
    replaceChild(TRANSLATION, translation);
}

void SoChunk::setDEM(const std::string &demDir, int given)
{
    if (getNumChildren() <= TILE)
        return;
    auto *tile = static_cast<SoGroup *>(getChild(TILE));
    if (!given) {
        // Without bounds no elevation data is loaded: a flat square stands in.
        auto *flat = new SoSeparator;
        auto *coords = new SoCoordinate3;
        const SbVec3f points[4] = {SbVec3f(0, 0, 0), SbVec3f(flatSide, 0, 0),
                                   SbVec3f(flatSide, 0, flatSide), SbVec3f(0, 0, flatSide)};
        coords->point.setValues(0, 4, points);
        auto *faces = new SoIndexedFaceSet;
        const int32_t index[8] = {0, 2, 1, -1, 0, 3, 2, -1};
        faces->coordIndex.setValues(0, 8, index);
        flat->addChild(coords);
        flat->addChild(faces);
        tile->replaceChild(TILE_TERRAIN, flat);
        return;
    }

    SoTerrain *t = makeTerrain();
    {
        std::unique_ptr<URLDEM> dem(new URLDEM(demName(demDir).c_str()));
        // A nonzero result from read() counts as failure and falls back to fakeDEM().
        if (dem->read() != 0)
            t->fakeDEM();
        else
            t->copyGrid(dem->getData(), dem->getSize());
        dem->freeMem();
    }
    t->build();
    setTerrain(t);
}

SoTerrain *SoChunk::makeTerrain() const
{
    auto *t = new SoTerrain(quality, zScale, sizeMinutes);
    // The simplifier's levels switch at these; the greedy levels compute their own.
    t->range.set1Value(0, nearRange);
    t->range.set1Value(1, farRange);
    return t;
}

void SoChunk::setTerrain(SoTerrain *t)
{
    if (getNumChildren() <= TILE) {
        // Nowhere to put it: released here, as the scene would have.
        t->ref();
        t->unref();
        return;
    }
    auto *tile = static_cast<SoGroup *>(getChild(TILE));
    maxHeight = t->getMaxHeight();
    minHeight = t->getMinHeight();
    tile->replaceChild(TILE_TERRAIN, t);
    terrain = t;

    // Aprons are rebuilt from each new terrain's grid.
    if (edges && extension) {
        extendDEM();
        // Elevation that arrives after a layer was chosen: the new aprons take its thumbnails.
        if (!layerDir.empty())
            extendTex(layerDir);
    }
}

void SoChunk::clearAprons()
{
    // Keep the texture coordinate plane at the head of the extension.
    while (extension->getNumChildren() > 1)
        extension->removeChild(extension->getNumChildren() - 1);
    for (int i = 0; i < APRON_COUNT; ++i) {
        // Slot -1 makes extendTex() skip the apron.
        apronSlot[i] = -1;
        // An apron texture that is still fetching moves to superseded and keeps its reference
        // until it is done. A finished one is released.
        if (apronPending[i] && apronPending[i]->isFetching())
            superseded.push_back(apronPending[i]);
        else if (apronPending[i])
            apronPending[i]->unref();
        apronPending[i] = nullptr;
    }
}

void SoChunk::extendDEM()
{
    clearAprons();
    float **h = terrain->getGrid();
    const int n = terrain->getSize();
    if (!h || n < 2)
        return;
    // The tile spans p = n - 1.5 sample spacings here. With n = 5, p = 3.5 and the far edge lies
    // at 3.5 * d.
    const float p = static_cast<float>(n) - 1.5f;
    const float d = sampleDistance;
    const float pd = p * d;
    const float last = static_cast<float>(n - 1);
    auto height = [this](float v) { return v / zScale * apronHeightFactor; };
    // Row 0 is the north line and column 0 the east one, so h[0][0] is the north-east corner.
    const float hNE = height(h[0][0]);
    const float hNW = height(h[0][n - 1]);
    const float hSE = height(h[n - 1][0]);
    const float hSW = height(h[n - 1][n - 1]);

    // Each apron takes two children: first an empty group, whose index becomes its texture slot,
    // then its geometry. startTexture() later replaces the group, so the texture comes before the
    // geometry it applies to.
    auto add = [this](int which, SoSeparator *apron) {
        extension->addChild(new SoGroup);
        apronSlot[which] = extension->getNumChildren() - 1;
        extension->addChild(apron);
    };

    std::vector<SbVec3f> pts;
    if (edges & NORTH) {
        // The far corners lie pd beyond the edge at the corner heights. Edge samples follow every
        // apronStep columns, with x running from 0 at column n - 1 to pd at column 0.
        pts = {SbVec3f(pd, hNE, -pd), SbVec3f(0, hNW, -pd), SbVec3f(0, hNW, 0)};
        for (int c = n - apronStep; c > 0; c -= apronStep)
            pts.emplace_back(p * static_cast<float>(n - 1 - c) / last * d, height(h[0][c]), -1.0f);
        pts.emplace_back(pd, hNE, 0.0f);
        add(A_NORTH, apronNode(pts));
    }
    if (edges & EAST) {
        // The east apron follows the same layout along column 0, with z growing with the row.
        pts = {SbVec3f(2 * pd, hSE, pd), SbVec3f(2 * pd, hNE, 0), SbVec3f(pd, hNE, 0)};
        for (int r = apronStep; r < n - 1; r += apronStep)
            pts.emplace_back(pd - 1.0f, height(h[r][0]), p / last * static_cast<float>(r) * d);
        pts.emplace_back(pd, hSE, pd);
        add(A_EAST, apronNode(pts));
    }
    if (edges & SOUTH) {
        pts = {SbVec3f(0, hSW, 2 * pd), SbVec3f(pd, hSE, 2 * pd), SbVec3f(pd, hSE, pd)};
        for (int c = apronStep; c < n - 1; c += apronStep)
            pts.emplace_back((p - p / last * static_cast<float>(c)) * d, height(h[n - 1][c]),
                             pd - 1.0f);
        pts.emplace_back(0.0f, hSW, pd);
        add(A_SOUTH, apronNode(pts));
    }
    if (edges & WEST) {
        pts = {SbVec3f(-pd, hNW, 0), SbVec3f(-pd, hSW, pd), SbVec3f(0, hSW, pd)};
        for (int r = n - apronStep; r > 0; r -= apronStep)
            pts.emplace_back(1.0f, height(h[r][n - 1]), p / last * static_cast<float>(r) * d);
        pts.emplace_back(0.0f, hNW, 0.0f);
        add(A_WEST, apronNode(pts));
    }
    // A corner quad is added only when both adjoining edges have aprons, and it lies flat at that
    // corner's sample height.
    if ((edges & NORTH) && (edges & WEST)) {
        const SbVec3f q[4] = {SbVec3f(0, hNW, 0), SbVec3f(0, hNW, -pd), SbVec3f(-pd, hNW, -pd),
                              SbVec3f(-pd, hNW, 0)};
        add(A_NORTHWEST, cornerNode(q));
    }
    if ((edges & NORTH) && (edges & EAST)) {
        const SbVec3f q[4] = {SbVec3f(2 * pd, hNE, 0), SbVec3f(2 * pd, hNE, -pd),
                              SbVec3f(pd, hNE, -pd), SbVec3f(pd, hNE, 0)};
        add(A_NORTHEAST, cornerNode(q));
    }
    if ((edges & SOUTH) && (edges & EAST)) {
        const SbVec3f q[4] = {SbVec3f(2 * pd, hSE, pd), SbVec3f(pd, hSE, pd),
                              SbVec3f(pd, hSE, 2 * pd), SbVec3f(2 * pd, hSE, 2 * pd)};
        add(A_SOUTHEAST, cornerNode(q));
    }
    if ((edges & SOUTH) && (edges & WEST)) {
        const SbVec3f q[4] = {SbVec3f(0, hSW, pd), SbVec3f(-pd, hSW, pd), SbVec3f(-pd, hSW, 2 * pd),
                              SbVec3f(0, hSW, 2 * pd)};
        add(A_SOUTHWEST, cornerNode(q));
    }
}

void SoChunk::startTexture(const std::string &url, SoGroup *parent, int index,
                           SoURLTexture2 *&pending, int keepOrientation)
{
    // A texture replaces the node it was given when it arrives. If the previous layer is
    // still on its way, give the new one a fresh slot: the older one then finds its node
    // gone and cannot land after the newer layer.
    for (auto it = superseded.begin(); it != superseded.end();) {
        // Finished superseded textures are released first, and those still fetching stay
        // referenced.
        if ((*it)->isFetching()) {
            ++it;
        } else {
            (*it)->unref();
            it = superseded.erase(it);
        }
    }
    if (pending && pending->isFetching()) {
        parent->replaceChild(index, new SoGroup);
        superseded.push_back(pending);
        pending = nullptr;
    }
    // The texture is handed the node now in the slot, which is the one it replaces when it
    // arrives.
    auto *texture =
        new SoURLTexture2(url.c_str(), parent, parent->getChild(index), keepOrientation);
    texture->ref();
    // At this point, a previous texture is either null or no longer fetching, so it is released
    // rather than superseded.
    if (pending)
        pending->unref();
    pending = texture;
}

void SoChunk::switchTexTo(const std::string &texDir)
{
    if (getNumChildren() <= TILE)
        return;
    auto *tile = static_cast<SoGroup *>(getChild(TILE));
    // Remembered so that aprons built later by setTerrain() fetch the same layer.
    layerDir = texDir;
    startTexture(textureName(texDir), tile, TILE_TEXTURE, tilePending, 0);
    if (boundsGiven && edges && extension)
        extendTex(texDir);
}

void SoChunk::extendTex(const std::string &texDir)
{
    for (int i = 0; i < APRON_COUNT; ++i) {
        // Only aprons that exist get a texture.
        if (apronSlot[i] >= 0)
            addSmallTexture(texDir, neighbourCorner(i), i, 0);
    }
}

void SoChunk::addSmallTexture(const std::string &texDir, GeoPoint tileCorner, int which,
                              int keepOrientation)
{
    // An apron shows the thumbnail of the neighbouring tile it stands in for, fetched by that
    // tile's corner.
    startTexture(thumbName(texDir, tileCorner), extension, apronSlot[which], apronPending[which],
                 keepOrientation);
}
