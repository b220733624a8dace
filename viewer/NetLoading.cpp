// Scene and texture downloads of the viewer component through the HTTP fetcher.
#include "viewer/SoXtWebViewer.h"

#include "viewer/net/WebNode.h"

#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cstdlib>
#include <string>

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
    if (node.data != nullptr && node.length > 0)
        body.assign(reinterpret_cast<const char *>(node.data),
                    static_cast<std::size_t>(node.length));
    else
        body.clear();
    return 0;
}
