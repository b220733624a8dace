// SoXtViewer (through the walk viewer): where the camera lives, view all, automatic clipping,
// home position, headlight, stereo, and which input goes to the scene.
// GoogleTest before the X headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "XtTestSupport.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/viewers/SoXtWalkViewer.h>

#include <Inventor/SoPath.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/SoSceneManager.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/events/SoMouseButtonEvent.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoEventCallback.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoPerspectiveCamera.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoText3.h>
#include <Inventor/nodes/SoTranslation.h>

#include <X11/keysym.h>

#include <memory>

namespace {

// A mid blue that is far from the white, lit sphere, so isBackground can tell empty pixels from
// drawn ones.
const SbColor background(0.3f, 0.4f, 0.6f);

// With ALL interest the search returns one path for each camera it reaches, so a camera reachable
// through two paths counts twice.
int countCameras(SoNode *root)
{
    SoSearchAction search;
    search.setType(SoCamera::getClassTypeId());
    search.setInterest(SoSearchAction::ALL);
    search.apply(root);
    return search.getPaths().getLength();
}

// A lit white sphere of radius 1 at (10, 0, 0).
SoSeparator *sphereScene()
{
    auto *root = new SoSeparator;
    auto *move = new SoTranslation;
    move->translation.setValue(10.0f, 0.0f, 0.0f);
    root->addChild(move);
    auto *material = new SoMaterial;
    material->diffuseColor.setValue(1.0f, 1.0f, 1.0f);
    root->addChild(material);
    root->addChild(new SoSphere);
    return root;
}

// A tolerance of 6 out of 255 per channel allows for rounding in the framebuffer without letting
// sphere pixels pass as background.
bool isBackground(const xttest::Rgb &pixel)
{
    return xttest::near(pixel, background, 6);
}

class ViewerTest : public ::testing::Test {
protected:
    // Every test fails at once, before any viewer is built, when there is no display.
    void SetUp() override { ASSERT_NE(xttest::topLevel(), nullptr); }
    void TearDown() override
    {
        // The viewer goes first, then the test's own reference to the scene is dropped, and settle
        // lets the destruction reach the server.
        viewer.reset();
        if (scene != NULL) {
            scene->unref();
        }
        xttest::settle();
    }
    void open(SoXtViewer::Type type, SoNode *root)
    {
        // BUILD_NONE builds no decoration, so the GL area alone has the 200 x 200 size that the
        // pixel coordinates in the tests rely on.
        viewer.reset(new SoXtWalkViewer(xttest::topLevel(), "viewer", FALSE,
                                        SoXtFullViewer::BUILD_NONE, type));
        viewer->setSize(SbVec2s(200, 200));
        viewer->setBackgroundColor(background);
        scene = root;
        // This reference is the one that TearDown releases, and it keeps the root alive
        // independent of the viewer.
        scene->ref();
        viewer->setSceneGraph(scene);
        xttest::prepareShell(viewer->getShellWidget());
        viewer->show();
        // Pixels are read only after the GL widget is ready, visible and 200 pixels wide.
        // Otherwise the reads could address an unsized or unmapped window.
        ASSERT_TRUE(xttest::runUntil([this] {
            return viewer->isReady() && viewer->isVisible() && viewer->getGlxSize()[0] == 200;
        }));
    }
    // Coordinates are in X window terms: (0, 0) is the top left and y grows downward.
    xttest::Rgb pixel(int x, int y) { return xttest::readPixel(viewer->getGLWidget(), x, y); }

    std::unique_ptr<SoXtWalkViewer> viewer;
    SoNode *scene = NULL;
};

} // namespace

TEST_F(ViewerTest, BrowserKeepsItsCameraOutOfTheUsersGraph)
{
    auto *root = new SoSelection;
    open(SoXtViewer::BROWSER, root);
    EXPECT_EQ(viewer->getType(), SoXtViewer::BROWSER);
    ASSERT_NE(viewer->getCamera(), nullptr);
    EXPECT_EQ(viewer->getSceneGraph(), root);
    EXPECT_EQ(countCameras(root), 0);
    // The user's selection node stays empty, so the browser did not insert its camera there.
    EXPECT_EQ(root->getNumChildren(), 0);
    // The camera is still rendered: it sits in the viewer's own root, above the user's graph.
    EXPECT_EQ(countCameras(viewer->getSceneManager()->getSceneGraph()), 1);
}

TEST_F(ViewerTest, EditorPutsItsCameraIntoTheUsersGraph)
{
    auto *root = new SoSeparator;
    root->addChild(new SoCube);
    open(SoXtViewer::EDITOR, root);
    ASSERT_NE(viewer->getCamera(), nullptr);
    // In editor mode the camera becomes the first child of the user's root, ahead of the cube.
    EXPECT_EQ(root->getChild(0), viewer->getCamera());
}

TEST_F(ViewerTest, UsesTheCameraFoundInTheScene)
{
    auto *root = new SoSeparator;
    auto *camera = new SoPerspectiveCamera;
    root->addChild(camera);
    root->addChild(new SoCube);
    open(SoXtViewer::BROWSER, root);
    EXPECT_EQ(viewer->getCamera(), camera);
    // The scene's own camera is used, and no second camera is added above it.
    EXPECT_EQ(countCameras(viewer->getSceneManager()->getSceneGraph()), 1);
}

TEST_F(ViewerTest, ViewAllFramesTheObject)
{
    open(SoXtViewer::BROWSER, sphereScene());
    SoCamera *camera = viewer->getCamera();
    ASSERT_NE(camera, nullptr);
    // Look away from the sphere first.
    camera->position.setValue(0.0f, 0.0f, 0.0f);
    camera->orientation.setValue(SbRotation::identity());
    viewer->redraw();
    EXPECT_TRUE(isBackground(pixel(100, 100)));

    viewer->viewAll();
    viewer->redraw();
    // The sphere is in the middle and fills much of the view, and all of it is inside.
    EXPECT_FALSE(isBackground(pixel(100, 100)));
    // Points 50 pixels off centre must still hit the sphere, while the corners and edge midpoints
    // must stay background. This shows the sphere is framed whole and large.
    EXPECT_FALSE(isBackground(pixel(50, 100)));
    EXPECT_FALSE(isBackground(pixel(150, 100)));
    EXPECT_FALSE(isBackground(pixel(100, 50)));
    EXPECT_FALSE(isBackground(pixel(100, 150)));
    EXPECT_TRUE(isBackground(pixel(2, 2)));
    EXPECT_TRUE(isBackground(pixel(197, 197)));
    EXPECT_TRUE(isBackground(pixel(100, 2)));
    EXPECT_TRUE(isBackground(pixel(2, 100)));
    SbVec3f direction;
    // Rotating -z by the orientation gives the view direction. A normalised dot product near 1
    // with the vector to (10, 0, 0) means the camera is aimed at the sphere's centre.
    camera->orientation.getValue().multVec(SbVec3f(0, 0, -1), direction);
    const SbVec3f toCentre = SbVec3f(10, 0, 0) - camera->position.getValue();
    EXPECT_NEAR(direction.dot(toCentre) / toCentre.length(), 1.0f, 1e-3f);
}

TEST_F(ViewerTest, AutoClippingBracketsTheSceneAndCanBeSwitchedOff)
{
    open(SoXtViewer::BROWSER, sphereScene());
    SoCamera *camera = viewer->getCamera();
    EXPECT_TRUE(viewer->isAutoClipping());
    camera->position.setValue(10.0f, 0.0f, 20.0f);
    camera->orientation.setValue(SbRotation::identity());
    viewer->redraw();
    // The sphere spans distances 19 to 21 from the camera.
    EXPECT_LE(camera->nearDistance.getValue(), 19.0f);
    // The planes must bracket the sphere but stay near it: near in (10, 19] and far in [21, 30).
    EXPECT_GT(camera->nearDistance.getValue(), 10.0f);
    EXPECT_GE(camera->farDistance.getValue(), 21.0f);
    EXPECT_LT(camera->farDistance.getValue(), 30.0f);

    viewer->setAutoClipping(FALSE);
    EXPECT_FALSE(viewer->isAutoClipping());
    camera->nearDistance = 0.5f;
    camera->farDistance = 1000.0f;
    viewer->redraw();
    // With automatic clipping off, values set by hand survive a redraw unchanged.
    EXPECT_FLOAT_EQ(camera->nearDistance.getValue(), 0.5f);
    EXPECT_FLOAT_EQ(camera->farDistance.getValue(), 1000.0f);
}

TEST_F(ViewerTest, HomePositionIsSavedAndRestored)
{
    open(SoXtViewer::BROWSER, sphereScene());
    SoCamera *camera = viewer->getCamera();
    camera->position.setValue(1.0f, 2.0f, 3.0f);
    const SbRotation turned(SbVec3f(0, 1, 0), 0.5f);
    camera->orientation = turned;
    viewer->saveHomePosition();
    camera->position.setValue(7.0f, 8.0f, 9.0f);
    camera->orientation.setValue(SbRotation::identity());
    viewer->resetToHomePosition();
    // The position is compared exactly, and the orientation within 1e-6, so home must restore the
    // saved values rather than recompute them.
    EXPECT_EQ(camera->position.getValue(), SbVec3f(1.0f, 2.0f, 3.0f));
    EXPECT_TRUE(camera->orientation.getValue().equals(turned, 1e-6f));
}

TEST_F(ViewerTest, HeadlightLightsTheSideFacingTheCamera)
{
    open(SoXtViewer::BROWSER, sphereScene());
    EXPECT_TRUE(viewer->isHeadlight());
    SoCamera *camera = viewer->getCamera();
    // From two opposite sides the sphere's middle is bright: the light moves with the camera.
    for (float side : {1.0f, -1.0f}) {
        // The camera sits at z = +5 and then at z = -5, each time aimed at the sphere's centre. A
        // red channel above 180 at the centre shows a lit front from both sides.
        camera->position.setValue(10.0f, 0.0f, 5.0f * side);
        camera->pointAt(SbVec3f(10.0f, 0.0f, 0.0f));
        viewer->redraw();
        const xttest::Rgb lit = pixel(100, 100);
        EXPECT_GT(lit.r, 180) << "side " << side;
    }
    viewer->setHeadlight(FALSE);
    EXPECT_FALSE(viewer->isHeadlight());
    viewer->redraw();
    // With no headlight the sphere's centre falls below 80 in red, so the bright value above came
    // from the headlight.
    EXPECT_LT(pixel(100, 100).r, 80);
}

TEST_F(ViewerTest, StereoHasADefaultEyeSeparationAndStillDrawsTheScene)
{
    open(SoXtViewer::BROWSER, sphereScene());
    EXPECT_GT(viewer->getStereoOffset(), 0.0f);
    const float base = viewer->getStereoOffset();
    viewer->setStereoOffset(base * 2.0f);
    EXPECT_FLOAT_EQ(viewer->getStereoOffset(), base * 2.0f);
    // After doubling, the offset is set to 0.1 before stereo is switched on; only the round trip
    // of the getter and setter is checked for the doubled value.
    viewer->setStereoOffset(0.1f);
    viewer->setStereoViewing(TRUE);
    EXPECT_TRUE(viewer->isStereoViewing());
    viewer->viewAll();
    viewer->redraw();
    EXPECT_FALSE(isBackground(pixel(100, 100)));
    viewer->setStereoViewing(FALSE);
}

TEST_F(ViewerTest, InputGoesToTheSceneOnlyWhenNotViewing)
{
    auto *root = sphereScene();
    int clicks = 0;
    auto *callback = new SoEventCallback;
    callback->addEventCallback(
        SoMouseButtonEvent::getClassTypeId(),
        [](void *data, SoEventCallback *) { ++*static_cast<int *>(data); }, &clicks);
    // Inserted as the first child, the callback sees every mouse button event that reaches the
    // scene and counts both presses and releases.
    root->insertChild(callback, 0);
    open(SoXtViewer::BROWSER, root);
    Widget gl = viewer->getGLWidget();

    EXPECT_TRUE(viewer->isViewing());
    xttest::sendButton(gl, 1, true, 100, 100);
    xttest::sendButton(gl, 1, false, 100, 100, Button1Mask);
    xttest::settle();
    // In viewing mode the viewer uses the clicks itself, so none of them reach the scene.
    EXPECT_EQ(clicks, 0);

    viewer->setViewing(FALSE);
    xttest::sendButton(gl, 1, true, 100, 100);
    xttest::sendButton(gl, 1, false, 100, 100, Button1Mask);
    // Outside viewing mode both the press and the release reach the scene, which makes the count
    // two.
    EXPECT_TRUE(xttest::runUntil([&] { return clicks == 2; }));

    // Escape switches between the two modes.
    xttest::sendKey(gl, XK_Escape, true);
    EXPECT_TRUE(xttest::runUntil([&] { return viewer->isViewing() == TRUE; }));
    xttest::sendKey(gl, XK_Escape, true);
    EXPECT_TRUE(xttest::runUntil([&] { return viewer->isViewing() == FALSE; }));
}

TEST_F(ViewerTest, PickingThroughASelectionNodeWorksWhenNotViewing)
{
    auto *selection = new SoSelection;
    selection->addChild(sphereScene());
    struct Picks {
        int count = 0;
        SbVec3f point;
    } picks;
    // The filter records the number of calls and the picked point, then returns NULL; only the
    // pick itself is checked.
    selection->setPickFilterCallback(
        [](void *data, const SoPickedPoint *point) -> SoPath * {
            auto *p = static_cast<Picks *>(data);
            ++p->count;
            p->point = point->getPoint();
            return NULL;
        },
        &picks);
    open(SoXtViewer::BROWSER, selection);
    viewer->viewAll();
    viewer->redraw();
    viewer->setViewing(FALSE);
    Widget gl = viewer->getGLWidget();
    xttest::sendButton(gl, 1, true, 100, 100);
    xttest::sendButton(gl, 1, false, 100, 100, Button1Mask);
    ASSERT_TRUE(xttest::runUntil([&] { return picks.count >= 1; }));
    // A point within 0.05 of distance 1 from (10, 0, 0) lies on the surface of the unit sphere, so
    // the ray hit the sphere and not something else.
    EXPECT_NEAR((picks.point - SbVec3f(10, 0, 0)).length(), 1.0f, 0.05f);
}

// The viewer's default scene: it gets an empty selection, then a camera and 3D text are
// added and the camera views all of it.
TEST_F(ViewerTest, CameraAddedToTheSceneLaterIsTakenOverAndTextIsDrawn)
{
    auto *selection = new SoSelection;
    open(SoXtViewer::BROWSER, selection);
    SoCamera *own = viewer->getCamera();
    ASSERT_NE(own, nullptr);

    auto *camera = new SoPerspectiveCamera;
    selection->addChild(camera);
    auto *text = new SoText3;
    text->string = "3D GIS";
    selection->addChild(text);
    // The new camera is placed to view the selection's contents, including the text added just
    // before.
    camera->viewAll(selection, viewer->getViewportRegion(), 1.0f);

    EXPECT_EQ(viewer->getCamera(), camera);
    // The camera added to the scene replaces the viewer's own, so only one camera remains in the
    // rendered graph.
    EXPECT_EQ(countCameras(viewer->getSceneManager()->getSceneGraph()), 1);
    viewer->redraw();
    int textPixels = 0;
    // This samples every 4th pixel of the middle row, 50 samples in all; more than 5
    // non-background samples count as the text being drawn.
    for (int x = 0; x < 200; x += 4) {
        if (!isBackground(pixel(x, 100))) {
            ++textPixels;
        }
    }
    EXPECT_GT(textPixels, 5) << "the text crosses the middle row";

    // Moving the viewer's camera moves the view.
    viewer->tiltCamera(1.2f);
    viewer->redraw();
    int after = 0;
    for (int x = 0; x < 200; x += 4) {
        if (!isBackground(pixel(x, 100))) {
            ++after;
        }
    }
    EXPECT_EQ(after, 0);
}

TEST_F(ViewerTest, IdleViewerUsesAlmostNoCpu)
{
    open(SoXtViewer::BROWSER, sphereScene());
    viewer->viewAll();
    xttest::settle();
    // viewAll and the first mapping leave redraw work pending; this short run lets it finish
    // before the measurement starts.
    SoXt::mainLoopFor(0.2);
    const double before = xttest::cpuSeconds();
    SoXt::mainLoopFor(2.0);
    EXPECT_LT(xttest::cpuSeconds() - before, 0.1) << "CPU seconds in two idle seconds";
}

namespace {

// Counts redraws the way the GIS viewer's override sees them.
class CountingViewer : public SoXtWalkViewer {
public:
    explicit CountingViewer(Widget parent)
        : SoXtWalkViewer(parent, "counting", FALSE, SoXtFullViewer::BUILD_NONE, SoXtViewer::BROWSER)
    {
    }
    // Every call is counted, including the redraws the viewer triggers itself, so the counts below
    // also show automatic redraws.
    void redraw() override
    {
        ++redraws;
        SoXtWalkViewer::redraw();
    }
    int redraws = 0;
};

} // namespace

TEST(ViewerRedrawTest, AutomaticRedrawCoalescesChangesAndStaysQuietWhenOff)
{
    ASSERT_NE(xttest::topLevel(), nullptr);
    SoSeparator *root = sphereScene();
    root->ref();
    auto counting = std::make_unique<CountingViewer>(xttest::topLevel());
    counting->setSize(SbVec2s(200, 200));
    counting->setSceneGraph(root);
    xttest::prepareShell(counting->getShellWidget());
    counting->show();
    // The test first waits for the first redraw and then for 0.3 quiet seconds, so later counts
    // start from a settled viewer.
    ASSERT_TRUE(xttest::runUntil([&] { return counting->isReady() && counting->redraws > 0; }));
    SoXt::mainLoopFor(0.3);

    // Several changes, one redraw.
    int before = counting->redraws;
    SoCamera *camera = counting->getCamera();
    camera->position.setValue(10.0f, 0.0f, 8.0f);
    camera->orientation.setValue(SbRotation::identity());
    // The camera position, its orientation and the headlight change within one loop period, and
    // together they must produce exactly one redraw.
    counting->setHeadlight(TRUE);
    SoXt::mainLoopFor(0.3);
    EXPECT_EQ(counting->redraws, before + 1);

    // Off: nothing redraws by itself, not even a new scene; an explicit redraw does.
    counting->setAutoRedraw(FALSE);
    before = counting->redraws;
    camera->position.setValue(10.0f, 0.0f, 6.0f);
    SoSeparator *other = sphereScene();
    other->ref();
    // Swapping the scene graph twice with auto redraw off must not trigger a redraw either.
    counting->setSceneGraph(other);
    counting->setSceneGraph(root);
    SoXt::mainLoopFor(0.3);
    EXPECT_EQ(counting->redraws, before);
    counting->redraw();
    EXPECT_EQ(counting->redraws, before + 1);
    counting->setAutoRedraw(TRUE);
    SoXt::mainLoopFor(0.3);
    EXPECT_EQ(counting->redraws, before + 1) << "switching it on again does not redraw";
    // The camera is fetched again because the scene graph was replaced twice since it was last
    // read.
    camera = counting->getCamera();
    camera->position.setValue(10.0f, 0.0f, 7.0f);
    SoXt::mainLoopFor(0.3);
    EXPECT_EQ(counting->redraws, before + 2);

    // The viewer is destroyed before the scenes it uses are unreffed.
    counting.reset();
    other->unref();
    root->unref();
    xttest::settle();
}
