// weather_viewer: the viewer component as vistrel runs it, with a weather file opened through the
// operation that the scene's weather tag calls, for tests of master and slave processes.
// Usage: weather_viewer <socket fd> <viewer id> <m|s> <v5d file> <status file>
// The status file is rewritten whenever the weather display changes, as one line:
// "variables=N step=S animating=A slice=V planeY=Y iso=C vectors=W vectorsX=X".
#include "viewer/SoXtWebViewer.h"
#include "viewer/weather/SoPlane.h"
#include "viewer/weather/SoVectors.h"

#include "WeatherTestScene.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSwitch.h>

#include <ace/LSOCK_Stream.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Set once in main before the first timer is armed; reportCB reads the scene graph and the display
// state through it.
SoXtWebViewer *theViewer = nullptr;
std::string statusPath;
// The status line last written, so an unchanged display causes no file write; it starts empty, so
// the first report always writes.
std::string lastStatus;

// Returns the first node under the given name whose type matches, or null when none does; nodes
// that share the name but have another type are passed over.
SoNode *findNamed(const char *name, SoType type)
{
    SoSearchAction search;
    search.setName(name);
    search.setInterest(SoSearchAction::ALL);
    // Searching all children also finds nodes under switches that are currently off, such as the
    // contents of a hidden isosurface switch.
    search.setSearchingAll(TRUE);
    search.apply(theViewer->getSceneGraph());
    for (int i = 0; i < search.getPaths().getLength(); ++i)
        if (search.getPaths()[i]->getTail()->isOfType(type))
            return search.getPaths()[i]->getTail();
    return nullptr;
}

// A missing node gives a fixed value: slice -1, planeY -1, vectors 0 and vectorsX -1. A missing
// isosurface switch gives iso -2, which stays apart from the switch values -1 (none) and -3 (all).
void reportCB(XtPointer, XtIntervalId *)
{
    const SoPlane *plane =
        static_cast<const SoPlane *>(findNamed("plane", SoPlane::getClassTypeId()));
    const SoSwitch *iso =
        static_cast<const SoSwitch *>(findNamed("isosurfaces", SoSwitch::getClassTypeId()));
    const SoVectors *arrows =
        static_cast<const SoVectors *>(findNamed("vectors", SoVectors::getClassTypeId()));
    char line[256];
    std::snprintf(line, sizeof line,
                  "variables=%d step=%d animating=%d slice=%d planeY=%g iso=%d vectors=%d "
                  "vectorsX=%g\n",
                  theViewer->varCount, theViewer->timeStep, theViewer->animating,
                  plane != nullptr ? theViewer->currentVariable : -1,
                  plane != nullptr ? plane->currentY : -1.0f,
                  iso != nullptr ? iso->whichChild.getValue() : -2, arrows != nullptr ? 1 : 0,
                  arrows != nullptr ? arrows->currentX : -1.0f);
    if (line != lastStatus) {
        // The line is written to a side file and then renamed over the status file, so a reader
        // never finds a half-written line.
        const std::string temp = statusPath + ".new";
        if (std::FILE *f = std::fopen(temp.c_str(), "w")) {
            std::fputs(line, f);
            std::fclose(f);
            std::rename(temp.c_str(), statusPath.c_str());
            // lastStatus changes only after the file opened, so a failed open is tried again on
            // the next tick.
            lastStatus = line;
        }
    }
    // Xt timeouts fire only once, so each report arms the next one 50 ms later.
    XtAppAddTimeOut(SoXt::getAppContext(), 50, reportCB, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 6) {
        std::fprintf(stderr, "usage: %s <socket fd> <viewer id> <m|s> <v5d file> <status file>\n",
                     argc > 0 ? argv[0] : "weather_viewer");
        return 1;
    }
    // With SIGCHLD ignored, any child process that exits is reaped without a wait.
    std::signal(SIGCHLD, SIG_IGN);
    // Xt must be set up before the viewer widget is made.
    Widget topLevel = SoXt::init(argv[0], "Inventor");
    if (topLevel == nullptr)
        return 1;
    ACE_LSOCK_Stream stream;
    stream.set_handle(static_cast<ACE_HANDLE>(std::atoi(argv[1])));
    // The id is kept to one byte: 300 becomes 44.
    const unsigned char vID = static_cast<unsigned char>(std::atoi(argv[2]) & 0xFF);
    // Any mode not starting with 'm', not only "s", makes a slave.
    const ContrStatus mode = argv[3][0] == 'm' ? CS_MASTER : CS_SLAVE;
    theViewer = new SoXtWebViewer(stream, vID, mode, topLevel, nullptr, TRUE,
                                  SoXtFullViewer::BUILD_ALL, SoXtViewer::BROWSER);
    // The reference keeps the root alive for the life of the process.
    SoSelection *root = new SoSelection;
    root->ref();
    auto *camera = new SoPerspectiveCamera;
    camera->position.setValue(40, 150, 200);
    camera->pointAt(SbVec3f(40, 30, 30));
    root->addChild(camera);
    theViewer->setSceneGraph(root);

    viewertest::placeWeatherTestScene(theViewer);
    theViewer->setV5DFile(argv[4]);

    // The path is set before the first timer, which fires 50 ms later inside the main loop.
    statusPath = argv[5];
    XtAppAddTimeOut(SoXt::getAppContext(), 50, reportCB, nullptr);
    theViewer->show();
    SoXt::show(topLevel);
    SoXt::mainLoop();
    return 0;
}
