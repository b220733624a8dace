// Interprets the GIS tags of a newly installed scene: finds the tag nodes by name, hands their
// values to the viewer and removes the tags from the scene.
#pragma once

#include <cstddef>

class SoNodeList;
class SoXtWebViewer;

class TagParser {
public:
    // A handler gets every node bearing its tag's name, in the name dictionary's order.
    using Handler = int (*)(SoNodeList &nodes, SoXtWebViewer *viewer);
    struct Tag {
        const char *name;
        Handler handler;
    };
    // In the order of interpretation: the terrain needs the origin, bounds and scale.
    static const Tag tags[11];
    static constexpr std::size_t TAG_COUNT = 11;

    // Limits on what one scene may ask for; further tags of the kind are ignored.
    static constexpr std::size_t MAX_TILES = 1024;
    static constexpr std::size_t MAX_LAYERS = 64;
    static constexpr std::size_t MAX_AREAS = 4096;

    explicit TagParser(SoXtWebViewer &owner) : viewer(owner) {}

    // Interprets every tag, with automatic redraw off, then redraws once. Returns 1 when at
    // least one of the tag names does not occur, 0 when all of them do.
    int parse();

    // The handlers. Single-valued tags use the first node only and return -1 when there are
    // more; sliderTagCB returns 1; the others 0. A text that does not hold its tag's format is
    // reported on standard error and ignored (the tag is still removed).
    static int rootTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int originTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int boundsTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int scaleTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int terrainTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int textureTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int rectAreaTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int circleAreaTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int objectTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int sliderTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);
    static int v5dFileTagCB(SoNodeList &nodes, SoXtWebViewer *viewer);

private:
    SoXtWebViewer &viewer;
};
