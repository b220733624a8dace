// A texture node that fetches its image over HTTP and then takes the place of a placeholder.
#pragma once

#include <Inventor/nodes/SoSubNode.h>
#include <Inventor/nodes/SoTexture2.h>

class SoGroup;
class WebNode;

class SoURLTexture2 : public SoTexture2 {
    SO_NODE_HEADER(SoURLTexture2);

public:
    static void initClass();

    // For a ".twv" or ".ppm" url, starts an asynchronous fetch; once the image has arrived the
    // node replaces placeholder among the children of group. Any other url gives a 2 x 2 grey
    // image and no fetch. group and placeholder are kept alive until the fetch has ended; if it
    // fails, the placeholder stays and the node is released (unless nobody had it yet: a fetch
    // that fails within the constructor leaves an unreferenced node to its creator).
    SoURLTexture2(const char *url, SoGroup *group, SoNode *placeholder, int keepOrientation);

    // Completion callback of the fetch.
    static void texFetchedCB(WebNode *node, SoURLTexture2 *texture);

    short getSide() const { return side; }
    // Whether a fetch is still under way.
    bool isFetching() const { return fetching; }

protected:
    ~SoURLTexture2() override;

private:
    SoURLTexture2();

    unsigned char *pixels = nullptr;
    short side = 0;
    SoGroup *group = nullptr;
    SoNode *placeholder = nullptr;
    bool fetching = false;
    bool constructing = false;
};
