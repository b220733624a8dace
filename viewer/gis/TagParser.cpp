// The GIS tag handlers: origin, bounds, scale, terrain tiles, texture layers, areas, objects,
// draggable parts and the weather file of a scene.
#include "viewer/gis/TagParser.h"

#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/SoXtLayerList.h"
#include "viewer/gis/Area.h"
#include "viewer/gis/TagText.h"
#include "viewer/terrain/SoChunk.h"

#include <Inventor/SbLinear.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/lists/SoNodeList.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoInfo.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoRotation.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

// parse() walks this table from first to last, so its order is the order in which the handlers
// run. terrainTagCB reads the height scale and bounds that scaleTagCB and boundsTagCB set earlier.
const TagParser::Tag TagParser::tags[TagParser::TAG_COUNT] = {
    {"GIS_Root", rootTagCB},         {"GIS_Origin", originTagCB},
    {"GIS_Bounds", boundsTagCB},     {"GIS_Scale", scaleTagCB},
    {"GIS_Terrain", terrainTagCB},   {"GIS_Texture", textureTagCB},
    {"GIS_RectArea", rectAreaTagCB}, {"GIS_CircleArea", circleAreaTagCB},
    {"GIS_Object", objectTagCB},     {"GIS_Slider", sliderTagCB},
    {"GIS_V5DFile", v5dFileTagCB},
};

namespace {

// The tag text of an Info node; null for any other kind of node, which is then no tag.
const char *infoText(SoNode *node)
{
    // The returned text belongs to the node's string field. Each caller reads it before removing
    // the node.
    if (node == nullptr || !node->isOfType(SoInfo::getClassTypeId()))
        return nullptr;
    return static_cast<SoInfo *>(node)->string.getValue().getString();
}

// Removes a tag node from the top level of the scene; a node deeper down stays where it is.
void removeTag(SoXtWebViewer *viewer, SoNode *node)
{
    SoNode *root = viewer->getSceneGraph();
    if (root == nullptr || !root->isOfType(SoGroup::getClassTypeId()))
        return;
    SoGroup *group = static_cast<SoGroup *>(root);
    const int index = group->findChild(node);
    if (index >= 0)
        group->removeChild(index);
}

void reportMalformed(const char *function, const char *text)
{
    // The text is shown with at most 100 characters. A null text marks a node that was not an Info
    // node.
    std::fprintf(stderr, "%s: malformed tag text \"%.100s\" ignored\n", function,
                 text != nullptr ? text : "(not an Info node)");
}

void reportTooMany(const char *function, std::size_t limit)
{
    std::fprintf(stderr, "%s: more than %zu tags; the rest are ignored\n", function, limit);
}

[[noreturn]] void outOfMemory()
{
    std::fputs("out of memory\n", stderr);
    std::exit(1);
}

// The common shape of the single-valued tags: the first node's text, when it is an Info node,
// goes to apply(); the node is removed; -1 tells that further nodes were left alone.
template <class Apply>
int singleTag(SoNodeList &nodes, SoXtWebViewer *viewer, const char *function, Apply apply)
{
    // nodes is never empty here, because parse() calls a handler only after getByName found at
    // least one node.
    SoNode *node = nodes[0];
    const char *text = infoText(node);
    // A first node that is not an Info node is reported and, unlike a malformed one, stays in the
    // scene.
    if (text == nullptr) {
        reportMalformed(function, nullptr);
        return nodes.getLength() > 1 ? -1 : 0;
    }
    // The readers write their outputs only on success, so a malformed text leaves the viewer's
    // earlier value.
    if (!apply(text))
        reportMalformed(function, text);
    removeTag(viewer, node);
    // parse() ignores the return value; later nodes of the same name are neither read nor removed.
    return nodes.getLength() > 1 ? -1 : 0;
}

template <class AreaType>
void areaTags(SoNodeList &nodes, SoXtWebViewer *viewer, const char *function)
{
    // Every node is read. MAX_AREAS bounds the viewer's whole area list, which counts areas of
    // both shapes and any already in it.
    for (int i = 0; i < nodes.getLength(); ++i) {
        SoNode *node = nodes[i];
        const char *text = infoText(node);
        if (text == nullptr) {
            reportMalformed(function, nullptr);
            continue;
        }
        tagtext::AreaText area;
        if (!tagtext::readArea(text, area)) {
            reportMalformed(function, text);
        } else if (viewer->areas.size() >= TagParser::MAX_AREAS) {
            // This is reported once per excess tag, and the tag is still removed.
            reportTooMany(function, TagParser::MAX_AREAS);
        } else {
            try {
                // Reserving first means the push_back below cannot throw, so the Area made in
                // between is never lost to a bad_alloc.
                viewer->areas.reserve(viewer->areas.size() + 1);
            } catch (const std::bad_alloc &) {
                outOfMemory();
            }
            Area *a = new (std::nothrow) AreaType(area.name, area.first, area.second);
            if (a == nullptr)
                outOfMemory();
            viewer->areas.push_back(a);
        }
        removeTag(viewer, node);
    }
}

} // namespace

int TagParser::parse()
{
    // The handlers change many viewer fields. With automatic redraw off they cause no intermediate
    // redraws, and the single redraw below shows the finished scene.
    viewer.setAutoRedraw(FALSE);
    int missing = 0;
    SoNodeList nodes;
    for (const Tag &tag : tags) {
        // The handlers' return values are discarded; only a name with no node at all counts as
        // missing.
        if (SoNode::getByName(tag.name, nodes) > 0)
            tag.handler(nodes, &viewer);
        else
            missing = 1;
        nodes.truncate(0);
    }
    // The chosen layer stays chosen across scenes: new tiles show it too. Nothing changed that
    // the other viewers would need to hear about.
    if (viewer.currentLayer < viewer.layerKeys->size() && !viewer.chunks->empty()) {
        // The earlier value is restored rather than set, so whatever local-change state the caller
        // had survives the switch.
        const int local = viewer.localChange;
        viewer.localChange = 0;
        viewer.switchLayerTo(viewer.currentLayer);
        viewer.localChange = local;
    }
    viewer.redraw();
    viewer.setAutoRedraw(TRUE);
    return missing;
}

int TagParser::rootTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    return singleTag(nodes, viewer, "roottagcb", [viewer](const char *text) {
        return tagtext::readRoot(text, viewer->dataRoot);
    });
}

int TagParser::originTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    return singleTag(nodes, viewer, "origintagcb", [viewer](const char *text) {
        GeoPoint origin;
        if (!tagtext::readOrigin(text, origin))
            return false;
        viewer->sceneOriginLon = origin.longitude;
        viewer->sceneOriginLat = origin.latitude;
        viewer->sceneOriginHeight = origin.altitude;
        return true;
    });
}

int TagParser::boundsTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    return singleTag(nodes, viewer, "boundstagcb", [viewer](const char *text) {
        GeoPoint nw, se;
        // Crossed corners describe no area: every tile would count as lying outside it.
        if (!tagtext::readBounds(text, nw, se) || nw.longitude <= se.longitude ||
            nw.latitude <= se.latitude)
            return false;
        // Arc-seconds become degrees: 71:00:00 is 255600 seconds and gives 71.0.
        viewer->boundLonMax = static_cast<float>(nw.longitude / 3600.0);
        viewer->boundLatMax = static_cast<float>(nw.latitude / 3600.0);
        viewer->boundLonMin = static_cast<float>(se.longitude / 3600.0);
        viewer->boundLatMin = static_cast<float>(se.latitude / 3600.0);
        viewer->boundsGiven = 1;
        return true;
    });
}

int TagParser::scaleTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    return singleTag(nodes, viewer, "scaletagcb", [viewer](const char *text) {
        // The three values go straight into the viewer fields, which readScale writes only when
        // all three are valid.
        return tagtext::readScale(text, viewer->lonScale, viewer->latScale, viewer->heightScale);
    });
}

int TagParser::terrainTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    // Idempotent; a program that embeds the viewer need not know about tiles.
    SoChunk::initClass();
    // A fresh list is made per call and handed to the viewer at the end, even when no tile was
    // readable. In that case the viewer gets an empty list.
    auto *tiles = new (std::nothrow) std::vector<SoChunk *>;
    if (tiles == nullptr)
        outOfMemory();
    bool warned = false;
    for (int i = 0; i < nodes.getLength(); ++i) {
        SoNode *node = nodes[i];
        const char *text = infoText(node);
        if (text == nullptr) {
            reportMalformed("terraintagcb", nullptr);
            continue;
        }
        tagtext::Terrain t;
        if (!tagtext::readTerrain(text, t)) {
            reportMalformed("terraintagcb", text);
        } else if (tiles->size() >= MAX_TILES) {
            // Unlike the other limits, this one is reported only once, however many tags exceed
            // it. The excess tags are still removed.
            if (!warned)
                reportTooMany("terraintagcb", MAX_TILES);
            warned = true;
        } else {
            try {
                // Space is reserved before the SoChunk is made, so push_back cannot throw and lose
                // it.
                tiles->reserve(tiles->size() + 1);
            } catch (const std::bad_alloc &) {
                outOfMemory();
            }
            // The tile takes the height scale and the bounds as they stand now, which is why
            // terrain follows scale and bounds in the table.
            SoChunk *chunk = new SoChunk(
                t.corner, t.sizeMinutes, t.quality, t.tileParam,
                static_cast<float>(viewer->heightScale), viewer->boundsGiven, viewer->boundLonMax,
                viewer->boundLatMax, viewer->boundLonMin, viewer->boundLatMin);
            tiles->push_back(chunk);
            viewer->recalculateBounds(t.corner, t.sizeMinutes);
        }
        removeTag(viewer, node);
    }
    viewer->setChunks(tiles);
    return 0;
}

int TagParser::textureTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    // The unique_ptr frees the list when no layer was readable; it is released to the viewer only
    // on success.
    std::unique_ptr<std::vector<std::string>> keys(new (std::nothrow) std::vector<std::string>);
    std::vector<std::string> descriptions;
    if (!keys)
        outOfMemory();
    for (int i = 0; i < nodes.getLength(); ++i) {
        SoNode *node = nodes[i];
        const char *text = infoText(node);
        if (text == nullptr) {
            reportMalformed("texturetagcb", nullptr);
            continue;
        }
        tagtext::Texture t;
        if (!tagtext::readTexture(text, t)) {
            reportMalformed("texturetagcb", text);
        } else if (keys->size() >= MAX_LAYERS) {
            reportTooMany("texturetagcb", MAX_LAYERS);
        } else {
            try {
                keys->push_back(t.key);
                descriptions.push_back(t.description);
            } catch (const std::bad_alloc &) {
                outOfMemory();
            }
        }
        removeTag(viewer, node);
    }
    // A scene whose layer tags are all unreadable keeps the layers it had.
    if (keys->empty())
        return 0;
    // The old keys and list are dropped only once a new, nonempty set exists.
    delete viewer->layerKeys;
    viewer->layerKeys = keys.release();
    delete viewer->layerList;
    // It is cleared between delete and new so the viewer never points at the deleted list while
    // the new one is being built.
    viewer->layerList = nullptr;
    viewer->layerList =
        new SoXtLayerList(descriptions, viewer, viewer->getParentWidget(), nullptr, TRUE);
    return 0;
}

int TagParser::rectAreaTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    areaTags<RectArea>(nodes, viewer, "rectareatagcb");
    return 0;
}

int TagParser::circleAreaTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    areaTags<CircleArea>(nodes, viewer, "circleareatagcb");
    return 0;
}

int TagParser::objectTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    for (int i = 0; i < nodes.getLength(); ++i) {
        SoNode *node = nodes[i];
        SoSeparator *object = nullptr;
        GeoPoint position;
        // An object tag is a Separator of two or three children whose first child is an Info node
        // holding one position.
        if (node->isOfType(SoSeparator::getClassTypeId())) {
            object = static_cast<SoSeparator *>(node);
            const int n = object->getNumChildren();
            const char *text = (n == 2 || n == 3) ? infoText(object->getChild(0)) : nullptr;
            if (text == nullptr || !tagtext::readPosition(text, position))
                object = nullptr;
        }
        // The first node of another shape is removed from the top level and ends the loop, so the
        // nodes after it are not handed to the viewer.
        if (object == nullptr) {
            removeTag(viewer, node);
            break;
        }
        // Valid objects stay in the scene; the viewer receives the separator and its position.
        viewer->objectTagged(object, position);
    }
    return 0;
}

int TagParser::sliderTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    for (int i = 0; i < nodes.getLength(); ++i) {
        SoNode *node = nodes[i];
        SoSeparator *slider = nullptr;
        float d[3] = {0, 0, 0};
        if (node->isOfType(SoSeparator::getClassTypeId())) {
            slider = static_cast<SoSeparator *>(node);
            // A slider tag is a Separator of exactly three children: an Info direction, a
            // Transform and a Group geometry.
            const bool shaped = slider->getNumChildren() == 3 &&
                                slider->getChild(1)->isOfType(SoTransform::getClassTypeId()) &&
                                slider->getChild(2)->isOfType(SoGroup::getClassTypeId());
            const char *text = shaped ? infoText(slider->getChild(0)) : nullptr;
            // A zero direction is rejected because it gives the rotation below no axis to turn to.
            if (text == nullptr || !tagtext::readDirection(text, d) ||
                (d[0] == 0 && d[1] == 0 && d[2] == 0))
                slider = nullptr;
        }
        if (slider == nullptr) {
            removeTag(viewer, node);
            break;
        }
        SoGroup *geometry = static_cast<SoGroup *>(slider->getChild(2));
        // SoTranslate1Dragger moves along its local x axis; this rotation turns that axis onto the
        // tagged direction.
        const SbRotation turn(SbVec3f(1, 0, 0), SbVec3f(d[0], d[1], d[2]));

        SoRotation *rotation = new SoRotation;
        rotation->rotation.setValue(turn);
        // After this insertion the children are Info, Transform, Rotation and Group. The next two
        // insertions put the dragger at 3 and the follower at 4, ahead of the Group at 5.
        slider->insertChild(rotation, 2);

        SoSeparator *normal = new SoSeparator;
        // The same geometry is shared by the dragger's normal and active parts; the active one
        // adds a yellow material.
        normal->addChild(geometry);
        SoSeparator *active = new SoSeparator;
        SoMaterial *yellow = new SoMaterial;
        yellow->diffuseColor.setValue(1, 1, 0);
        active->addChild(yellow);
        active->addChild(geometry);

        SoTranslate1Dragger *dragger = new SoTranslate1Dragger;
        slider->insertChild(dragger, 3);
        SoTransform *follower = new SoTransform;
        slider->insertChild(follower, 4);
        follower->translation.connectFrom(&dragger->translation);

        dragger->setPart("translator", normal);
        dragger->setPart("translatorActive", active);

        SoRotation *back = new SoRotation;
        back->rotation.setValue(turn.inverse());
        // The inverse rotation at the head of the geometry undoes the turn, so the shape keeps its
        // own orientation while it is dragged along the direction.
        geometry->insertChild(back, 0);
        // The geometry is removed only after normal and active hold it, so its reference count
        // never drops to zero. The slider ends as Info, Transform, Rotation, Dragger and follower.
        slider->removeChild(geometry);

        viewer->watchDragger(dragger);
        char name[32];
        // i is the node's index in the list, so names stay distinct within one call; 32 bytes hold
        // "dragger_" and any int.
        std::snprintf(name, sizeof name, "dragger_%d", i);
        dragger->setName(name);
    }
    // Unlike the other handlers, this one returns 1; parse() does not look at the value.
    return 1;
}

int TagParser::v5dFileTagCB(SoNodeList &nodes, SoXtWebViewer *viewer)
{
    return singleTag(nodes, viewer, "v5dfiletagcb", [viewer](const char *text) {
        std::string path;
        if (!tagtext::readV5DFile(text, path))
            return false;
        viewer->v5dFileTagged(path);
        return true;
    });
}
