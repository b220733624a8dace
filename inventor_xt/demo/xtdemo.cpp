// xtdemo: opens a walk viewer on the Inventor file given on the command line (a default scene
// without one). Usage: xtdemo [file.iv]
#include "appinfo/ProgramInfo.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/viewers/SoXtWalkViewer.h>

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cstdio>
#include <cstring>

namespace {

// Texts handed to appinfo for help and usage messages. Statuses 0 and 1 match main's own returns.
const appinfo::Program program = {
    "xtdemo",
    "xtdemo [X toolkit options] [FILE.iv]\n",
    "A walk viewer of our Xt component layer for Coin on an Inventor scene file (a red cube and\n"
    "a green cone without one).\n",
    "  -display DISPLAY     the X display to use\n"
    "  -geometry GEOMETRY   size and place of the window\n"
    "                       (and the other standard X toolkit options)\n",
    "  DISPLAY              the X display\n",
    "  0    the window was closed\n"
    "  1    no display, or the file cannot be opened or is not an Inventor file\n"
    "  2    a wrong option\n",
};

// Material nodes affect the shapes after them in the separator, as does the translation. The cube
// is red at the origin, and the cone is green and moved by (3, 0, -2).
SoSeparator *defaultScene()
{
    auto *root = new SoSeparator;
    auto *red = new SoMaterial;
    red->diffuseColor.setValue(0.8f, 0.2f, 0.2f);
    root->addChild(red);
    root->addChild(new SoCube);
    auto *move = new SoTranslation;
    move->translation.setValue(3.0f, 0.0f, -2.0f);
    root->addChild(move);
    auto *green = new SoMaterial;
    green->diffuseColor.setValue(0.2f, 0.8f, 0.2f);
    root->addChild(green);
    root->addChild(new SoCone);
    return root;
}

} // namespace

int main(int argc, char **argv)
{
    // A result of zero or more means a standard option was answered, and its status ends the
    // program.
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    // Double-dash arguments are rejected before SoXt::init sees the argument list.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0)
            return appinfo::usageError(program);
    }
    // SoXt::init removes the toolkit options it recognises from argc and argv. The check below
    // therefore sees only what remains.
    Widget top = SoXt::init(argc, argv, "xtdemo", "Inventor");
    if (top == NULL) {
        std::fprintf(stderr, "SoXt::init failed\n");
        return 1;
    }
    // What the X toolkit left over: the file, nothing that looks like an option.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-'))
        return appinfo::usageError(program);
    SoSeparator *scene = NULL;
    if (argc > 1) {
        SoInput in;
        if (!in.openFile(argv[1])) {
            std::fprintf(stderr, "xtdemo: cannot open %s\n", argv[1]);
            return 1;
        }
        // readAll gathers everything in the file under one separator, or returns NULL when the
        // contents cannot be read as Inventor.
        scene = SoDB::readAll(&in);
        if (scene == NULL) {
            std::fprintf(stderr, "xtdemo: %s is not an Inventor file\n", argv[1]);
            return 1;
        }
    } else {
        scene = defaultScene();
    }
    // The reference keeps the scene alive while the viewer uses it. It is released after the
    // viewer is deleted.
    scene->ref();

    auto *viewer = new SoXtWalkViewer(top);
    viewer->setSceneGraph(scene);
    viewer->setTitle(argc > 1 ? argv[1] : "xtdemo");
    viewer->show();
    SoXt::show(top);
    SoXt::mainLoop();
    // This cleanup runs only if mainLoop returns.
    delete viewer;
    scene->unref();
    return 0;
}
