// Scene and texture downloads of the viewer component through the HTTP fetcher.
#include "viewer/SoXtWebViewer.h"

#include "viewer/net/TileDecoders.h"
#include "viewer/net/URL.h"
#include "viewer/net/WebNode.h"

#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdlib>
#include <string>

namespace {

// Whether the fetcher decodes the body of url into its texture layout: the fetcher's own test,
// on the URL's text as the fetcher sees it.
bool isDecodedTexture(const std::string &url)
{
    URL u;
    const std::string text = u.setURL(url.c_str()) && u.isHttp() ? u.text() : url;
    return tiledecode::isDecodedTexture(text.c_str());
}

// The decoded texture layout (side S in two big-endian bytes, then S x S RGB pixels transposed
// for the terrain) as an uncompressed SGI image, which Inventor reads as a texture file. False
// when the body is not of that layout.
bool decodedTextureToSGI(const unsigned char *data, int length, std::string &image)
{
    if (data == nullptr || length < 2)
        return false;
    const std::size_t side = static_cast<std::size_t>(data[0] << 8 | data[1]);
    if (side == 0 || static_cast<std::size_t>(length) != 3 * side * side + 2)
        return false;
    image.assign(512, '\0');
    const auto put16 = [&image](std::size_t at, std::size_t v) {
        image[at] = static_cast<char>(v >> 8);
        image[at + 1] = static_cast<char>(v & 0xff);
    };
    put16(0, 474); // magic
    image[3] = 1;  // verbatim storage, one byte per channel
    put16(4, 3);   // dimensions
    put16(6, side);
    put16(8, side);
    put16(10, 3);                       // channels
    image[19] = static_cast<char>(255); // largest value
    const unsigned char *pixels = data + 2;
    // Channel after channel, rows from the bottom; the source pixel at row i, column k was
    // stored at k x S + i.
    for (std::size_t c = 0; c < 3; ++c)
        for (std::size_t y = 0; y < side; ++y)
            for (std::size_t k = 0; k < side; ++k)
                image += static_cast<char>(pixels[3 * (k * side + (side - 1 - y)) + c]);
    return true;
}

} // namespace

SoSeparator *SoXtWebViewer::readOverNet(const char *url)
{
    WebNode node(url, nullptr, nullptr, 0);
    if (node.errCode != 0) {
        const std::string message = std::string(node.getErrMsg()) + ": " + node.errText;
        SoXt::createSimpleErrorDialog(getWidget(), "Network Error", message.c_str(), url);
        return nullptr;
    }
    // The body is ours from here on, whatever the parser makes of it.
    node.dataTaken = true;
    unsigned char *body = node.data;
    SoInput in;
    // Never a null buffer: SoInput would fall back to standard input.
    static const char empty[1] = {0};
    if (body != nullptr && node.length > 0)
        in.setBuffer(body, static_cast<size_t>(node.length));
    else
        in.setBuffer(empty, 0);
    SoSeparator *scene = makeScene(in);
    std::free(body);
    return scene;
}

int SoXtWebViewer::fetchOverNet(const std::string &url, std::string &body)
{
    WebNode node(url.c_str(), nullptr, nullptr, 0);
    if (node.errCode != 0)
        return 1;
    // Decoded textures have no file format of their own: stored as they come, Inventor could
    // not read them back.
    if (isDecodedTexture(url) && decodedTextureToSGI(node.data, node.length, body))
        return 0;
    if (node.data != nullptr && node.length > 0)
        body.assign(reinterpret_cast<const char *>(node.data),
                    static_cast<std::size_t>(node.length));
    else
        body.clear();
    return 0;
}
