// xtdemo: opens a walk viewer on the Inventor file given on the command line (a default scene
// without one). Usage: xtdemo [file.iv]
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

namespace {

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
    Widget top = SoXt::init(argc, argv, "xtdemo", "Inventor");
    if (top == NULL) {
        std::fprintf(stderr, "SoXt::init failed\n");
        return 1;
    }
    SoSeparator *scene = NULL;
    if (argc > 1) {
        SoInput in;
        if (!in.openFile(argv[1])) {
            std::fprintf(stderr, "xtdemo: cannot open %s\n", argv[1]);
            return 1;
        }
        scene = SoDB::readAll(&in);
        if (scene == NULL) {
            std::fprintf(stderr, "xtdemo: %s is not an Inventor file\n", argv[1]);
            return 1;
        }
    } else {
        scene = defaultScene();
    }
    scene->ref();

    auto *viewer = new SoXtWalkViewer(top);
    viewer->setSceneGraph(scene);
    viewer->setTitle(argc > 1 ? argv[1] : "xtdemo");
    viewer->show();
    SoXt::show(top);
    SoXt::mainLoop();
    delete viewer;
    scene->unref();
    return 0;
}
