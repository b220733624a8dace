// Entry point of vistrel, the 3D viewer: vistrel <fd> <viewer id> <m|s> [scene URL].
#include "viewer/SoXtWebViewer.h"
#include "viewer/gis/SceneBuilder.h"
#include "viewer/net/WebNode.h"
#include "viewer/terrain/SoChunk.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoText3.h>

#include <ace/LSOCK_Stream.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    // Generated worlds need their data root: checked before anything else.
    SceneBuilder::init();
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <socket fd> <viewer id> <m|s> [scene URL]\n",
                     argc > 0 ? argv[0] : "vistrel");
        return 1;
    }
    std::signal(SIGCHLD, SIG_IGN);

    Widget topLevel = SoXt::init(argv[0], "Inventor");
    if (topLevel == nullptr) {
        std::fputs("SoXt::init failed\n", stderr);
        return 1;
    }
    SoChunk::initClass();
    // Textures of the terrain arrive through the Xt loop.
    WebNode::setAppContext(SoXt::getAppContext());

    const ContrStatus mode = argv[3][0] == 'm' ? CS_MASTER : CS_SLAVE;
    ACE_LSOCK_Stream stream;
    stream.set_handle(static_cast<ACE_HANDLE>(std::atoi(argv[1])));
    const unsigned char vID = static_cast<unsigned char>(std::atoi(argv[2]) & 0xFF);

    SoXtWebViewer *viewer = new SoXtWebViewer(stream, vID, mode, topLevel, nullptr, TRUE,
                                              SoXtFullViewer::BUILD_ALL, SoXtViewer::BROWSER);
    SoSelection *root = new SoSelection;
    root->ref();
    viewer->setSceneGraph(root);

    if (argc >= 5) {
        viewer->loadNewGraph(argv[4]);
    } else {
        viewer->setBackgroundColor(SbColor(0.3f, 0.4f, 0.6f));
        SoPerspectiveCamera *camera = new SoPerspectiveCamera;
        root->addChild(camera);
        SoText3 *text = new SoText3;
        text->string.setValue("3D GIS");
        root->addChild(text);
        camera->viewAll(root, viewer->getViewportRegion(), 1.0f);
    }

    viewer->show();
    SoXt::show(topLevel);
    SoXt::mainLoop();
    return 0;
}
