// Entry point of vistrel, the 3D viewer: vistrel <fd> <viewer id> <m|s> [scene URL].
#include "appinfo/ProgramInfo.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/gis/SceneBuilder.h"
#include "viewer/net/SoURLTexture2.h"
#include "viewer/net/WebNode.h"
#include "viewer/terrain/SoChunk.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoText3.h>

#include <ace/LSOCK_Stream.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const appinfo::Program program = {
    "vistrel",
    "vistrel FD ID m|s [URL]\n",
    "The 3D viewer: an Open Inventor walk viewer showing GIS scenes. The control centre starts it\n"
    "with its end of a socket pair (FD), its one-bit viewer ID (1, 2, 4, ... 128) and the mode\n"
    "letter (m: master, anything else: slave). URL (file:// or http://) is a scene to load\n"
    "instead of the default scene. The positions are fixed; there are no other options.\n",
    "",
    "  GIS_CACHE_DIR        download cache directory (required)\n"
    "  GIS_SB_ROOT          data root URL of generated scenes (required)\n"
    "  GIS_FOG              fog in generated scenes\n"
    "  GIS_MODE             RADAR_OPERATOR (any case) shows simulated objects\n"
    "  GIS_CLIPPING         near,far: fixed clipping planes\n"
    "  GIS_STEREO           eye separation factor; switches stereo viewing on\n"
    "  GIS_DB_DBURL         feature query URL\n"
    "  GIS_TEXTURE_DIR      where downloaded textures are kept (default /scratch/GIS_cache/)\n"
    "  GIS_SHAPE_DIR        folder of the simulated objects' shape files (default: the\n"
    "                       installed shapes)\n"
    "  GIS_NET_TIMEOUT      seconds allowed to connect to and wait for an HTTP server\n"
    "  GIS_TRACE            one line per message received or sent on standard error\n"
    "  GIS_FRAME_RATE       most frames per second drawn while simulated objects move\n"
    "                       (1 to 1000, default 60)\n"
    "  GIS_TERRAIN_MESHER   greedy (error-bounded levels, the default) or simplifier\n"
    "  GIS_TERRAIN_ERROR    E0,E1,E2: the greedy levels' largest vertical errors in sample\n"
    "                       units (default 10,40,160)\n"
    "  DISPLAY              the X display\n",
    "  0    the control link closed\n"
    "  1    GIS_CACHE_DIR or GIS_SB_ROOT missing, no display, fewer than four arguments,\n"
    "       or FD is not an open socket\n"
    "  2    a wrong option\n"
    "  255  a fatal resource error of the terrain code\n",
};

} // namespace

int main(int argc, char **argv)
{
    // Before anything needs the environment or a display. The fixed positions never begin with
    // "--", nor does a descriptor begin with "-".
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    for (int i = 1; i < argc && i < 4; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0 || (i == 1 && argv[i][0] == '-'))
            return appinfo::usageError(program);
    }
    // The download cache comes first: every fetch of the viewer goes through it, and without
    // GIS_CACHE_DIR it ends the process with its message. Generated worlds need their data root.
    WebNode::cache();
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
    // Asynchronous fetches (terrain textures) are driven by the viewer's own event loop.
    WebNode::setAppContext(SoXt::getAppContext());
    if (SoURLTexture2::getClassTypeId().isBad())
        SoURLTexture2::initClass();
    SoChunk::initClass();

    const ContrStatus mode = argv[3][0] == 'm' ? CS_MASTER : CS_SLAVE;
    // Watched by the Xt loop, a descriptor that is no socket would be reported ready (or bad)
    // for ever: the viewer would spin instead of ending.
    const int link = std::atoi(argv[1]);
    struct stat linkStat;
    if (::fstat(link, &linkStat) != 0 || !S_ISSOCK(linkStat.st_mode)) {
        std::fprintf(stderr, "vistrel: descriptor %s is not an open socket\n", argv[1]);
        return 1;
    }
    ACE_LSOCK_Stream stream;
    stream.set_handle(static_cast<ACE_HANDLE>(link));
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
