// URL texture node: asynchronous fetch, image set-up and placeholder replacement.
#include "viewer/net/SoURLTexture2.h"

#include "protocol/ByteOrder.h"
#include "viewer/net/TileDecoders.h"
#include "viewer/net/WebNode.h"

#include <Inventor/SbLinear.h>
#include <Inventor/nodes/SoGroup.h>

#include <cstdlib>
#include <cstring>

SO_NODE_SOURCE(SoURLTexture2)

void SoURLTexture2::initClass()
{
    SO_NODE_INIT_CLASS(SoURLTexture2, SoTexture2, "Texture2");
}

SoURLTexture2::SoURLTexture2()
{
    SO_NODE_CONSTRUCTOR(SoURLTexture2);
}

SoURLTexture2::SoURLTexture2(const char *url, SoGroup *g, SoNode *p, int keepOrientation)
    : group(g), placeholder(p)
{
    SO_NODE_CONSTRUCTOR(SoURLTexture2);
    if (tiledecode::isDecodedTexture(url)) {
        // Held for the fetch: the scene may drop any of them before the image arrives.
        ref();
        if (group)
            group->ref();
        if (placeholder)
            placeholder->ref();
        fetching = true;
        constructing = true;
        new WebNode(url, &SoURLTexture2::texFetchedCB, this, keepOrientation);
        constructing = false;
        return;
    }
    static const unsigned char grey[2 * 2 * 3] = {128, 128, 128, 128, 128, 128,
                                                  128, 128, 128, 128, 128, 128};
    image.setValue(SbVec2s(2, 2), 3, grey);
}

SoURLTexture2::~SoURLTexture2()
{
    std::free(pixels);
}

void SoURLTexture2::texFetchedCB(WebNode *node, SoURLTexture2 *texture)
{
    bool replaced = false;
    if (node->errCode == 0 && node->length >= 2) {
        const int s = wire::getU16(node->data);
        if (static_cast<long>(node->length) == 3L * s * s + 2 && s > 0 && s <= 32767) {
            node->dataTaken = true;
            std::free(texture->pixels);
            texture->pixels = node->data;
            texture->side = static_cast<short>(s);
            // The node keeps the buffer, so the field need not copy it.
            texture->image.setValue(SbVec2s(texture->side, texture->side), 3, texture->pixels + 2,
                                    SoSFImage::NO_COPY);
            if (texture->group && texture->placeholder) {
                const int at = texture->group->findChild(texture->placeholder);
                if (at >= 0) {
                    texture->group->replaceChild(at, texture);
                    replaced = true;
                }
            }
        }
    }
    delete node;
    texture->fetching = false;
    if (texture->placeholder)
        texture->placeholder->unref();
    if (texture->group)
        texture->group->unref();
    // In the scene now, or not used: either way the fetch's hold ends here. A node whose fetch
    // failed inside its constructor is not deleted under its creator's feet.
    if (texture->constructing && !replaced)
        texture->unrefNoDelete();
    else
        texture->unref();
}
