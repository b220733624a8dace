// SoXtRenderArea: draws a known scene into a real window, redraws on scene changes (or not),
// follows resizes, and hands X input to the scene as Inventor events with y flipped.
// GoogleTest before the X headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include <algorithm>

#include "XtTestSupport.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/SoXtRenderArea.h>

#include <Inventor/events/SoKeyboardEvent.h>
#include <Inventor/events/SoLocation2Event.h>
#include <Inventor/events/SoMouseButtonEvent.h>
#include <Inventor/nodes/SoBaseColor.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoEventCallback.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTranslation.h>

#include <X11/keysym.h>

#include <memory>
#include <vector>

namespace {

// Pure primary colours are used so that an approximate pixel comparison cannot confuse any two of
// them.
const SbColor blue(0.0f, 0.0f, 1.0f);
const SbColor red(1.0f, 0.0f, 0.0f);
const SbColor green(0.0f, 1.0f, 0.0f);
const SbColor yellow(1.0f, 1.0f, 0.0f);

// An orthographic view of height 2 on a unit cube at the origin, unlit (base colour).
struct FlatScene {
    SoSeparator *root;
    SoBaseColor *color;
    FlatScene()
    {
        root = new SoSeparator;
        root->ref();
        auto *camera = new SoOrthographicCamera;
        // The default camera direction is down -z from z = 5. A height of 2 spans y from -1 to 1,
        // and in a square window x spans the same.
        camera->position.setValue(0.0f, 0.0f, 5.0f);
        camera->height = 2.0f;
        root->addChild(camera);
        auto *lightModel = new SoLightModel;
        // BASE_COLOR turns lighting off, so every face shows exactly the rgb of the base colour
        // node, which the pixel reads compare against.
        lightModel->model = SoLightModel::BASE_COLOR;
        root->addChild(lightModel);
        color = new SoBaseColor;
        color->rgb = red;
        root->addChild(color);
        root->addChild(new SoCube); // 2 x 2 x 2: fills the whole view
    }
    ~FlatScene() { root->unref(); }
};

class RenderAreaTest : public ::testing::Test {
protected:
    // The area gets its own shell and a size of 200 by 200 before show. The wait ends only once
    // the GL size is 200, so the pixel coordinates in the tests refer to that size.
    void SetUp() override
    {
        top = xttest::topLevel();
        ASSERT_NE(top, nullptr);
        area.reset(new SoXtRenderArea(top, "area", FALSE));
        area->setSize(SbVec2s(200, 200));
        area->setBackgroundColor(blue);
        xttest::prepareShell(area->getShellWidget());
        area->show();
        ASSERT_TRUE(xttest::runUntil([this] {
            return area->isReady() && area->isVisible() && area->getGlxSize()[0] == 200;
        }));
    }
    void TearDown() override
    {
        area.reset();
        xttest::settle();
    }
    Widget gl() const { return area->getGLWidget(); }

    Widget top = NULL;
    std::unique_ptr<SoXtRenderArea> area;
};

} // namespace

TEST_F(RenderAreaTest, DrawsTheSceneOverTheBackground)
{
    FlatScene scene;
    scene.color->rgb = red;
    // Cube of width 1 in a view of height 2: it covers the middle half of the window.
    auto *cube = static_cast<SoCube *>(scene.root->getChild(3));
    // A width of 1 in a view 2 wide gives pixels 50 to 150 of 200. So 60 and 140 fall inside the
    // cube, and 10 and 190 show the background.
    cube->width = 1.0f;
    cube->height = 1.0f;
    area->setSceneGraph(scene.root);
    // The first frame is drawn by the event loop, so the test waits for the centre to turn red
    // before checking the other pixels.
    ASSERT_TRUE(
        xttest::runUntil([this] { return xttest::near(xttest::readPixel(gl(), 100, 100), red); }));
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 60, 60), red));
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 140, 140), red));
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 10, 10), blue));
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 190, 100), blue));
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 100, 190), blue));
    EXPECT_EQ(area->getSceneGraph(), scene.root);
    // The scene is detached before FlatScene's destructor drops its reference to the root.
    area->setSceneGraph(NULL);
}

TEST_F(RenderAreaTest, DepthTestKeepsTheNearerObjectInFront)
{
    FlatScene scene;
    // A green cube closer to the camera drawn first, then the red one behind it.
    scene.root->removeChild(3);
    scene.root->removeChild(2);
    auto *near = new SoSeparator;
    auto *nearColor = new SoBaseColor;
    nearColor->rgb = green;
    auto *forward = new SoTranslation;
    // The small cube moves 2 toward the camera, so its front face is at z 2.25, ahead of the big
    // cube's face at z 1. It is drawn first, so only the depth test can keep it in front.
    forward->translation.setValue(0.0f, 0.0f, 2.0f);
    near->addChild(nearColor);
    near->addChild(forward);
    auto *small = new SoCube;
    small->width = small->height = small->depth = 0.5f;
    near->addChild(small);
    scene.root->addChild(near);
    auto *farColor = new SoBaseColor;
    farColor->rgb = red;
    scene.root->addChild(farColor);
    scene.root->addChild(new SoCube);
    area->setSceneGraph(scene.root);
    ASSERT_TRUE(xttest::runUntil(
        [this] { return xttest::near(xttest::readPixel(gl(), 100, 100), green); }));
    // The small cube 0.5 wide covers pixels 75 to 125, so x 30 shows the big red cube behind it.
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 30, 100), red));
    area->setSceneGraph(NULL);
}

TEST_F(RenderAreaTest, AutoRedrawFollowsSceneChangesAndCanBeSwitchedOff)
{
    FlatScene scene;
    area->setSceneGraph(scene.root);
    ASSERT_TRUE(
        xttest::runUntil([this] { return xttest::near(xttest::readPixel(gl(), 100, 100), red); }));
    EXPECT_TRUE(area->isAutoRedraw());

    // With auto redraw on, changing a field of the scene is enough to bring a new frame.
    scene.color->rgb = green;
    EXPECT_TRUE(xttest::runUntil(
        [this] { return xttest::near(xttest::readPixel(gl(), 100, 100), green); }));

    area->setAutoRedraw(FALSE);
    EXPECT_FALSE(area->isAutoRedraw());
    scene.color->rgb = yellow;
    // The event loop runs for 0.3 s with auto redraw off, and the pixel must keep the old colour.
    SoXt::mainLoopFor(0.3);
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 100, 100), green));
    // An explicit redraw draws at once, so the pixel is checked without waiting.
    area->redraw();
    EXPECT_TRUE(xttest::near(xttest::readPixel(gl(), 100, 100), yellow));

    area->setAutoRedraw(TRUE);
    scene.color->rgb = red;
    EXPECT_TRUE(
        xttest::runUntil([this] { return xttest::near(xttest::readPixel(gl(), 100, 100), red); }));
    area->setSceneGraph(NULL);
}

TEST_F(RenderAreaTest, ResizeChangesTheViewportRegion)
{
    EXPECT_EQ(area->getViewportRegion().getWindowSize(), SbVec2s(200, 200));
    // The viewport region has to follow the new window size, including a window that is not
    // square.
    area->setSize(SbVec2s(300, 150));
    ASSERT_TRUE(xttest::runUntil([this] { return area->getGlxSize() == SbVec2s(300, 150); }));
    EXPECT_EQ(area->getViewportRegion().getWindowSize(), SbVec2s(300, 150));
    EXPECT_EQ(area->getViewportRegion().getViewportSizePixels(), SbVec2s(300, 150));
}

TEST_F(RenderAreaTest, TransparencyTypeIsPassedToTheRenderAction)
{
    area->setTransparencyType(SoGLRenderAction::DELAYED_ADD);
    EXPECT_EQ(area->getTransparencyType(), SoGLRenderAction::DELAYED_ADD);
    EXPECT_EQ(area->getGLRenderAction()->getTransparencyType(), SoGLRenderAction::DELAYED_ADD);
}

namespace {

// Crossing events also reach the scene as location events, and windows of
// tests running beside this one may cause them at any moment, so button and
// location positions are kept apart and a motion is looked for, not counted.
struct Received {
    std::vector<SbVec2s> buttonPositions;
    std::vector<SbVec2s> locations;
    std::vector<int> buttons; // button number, negative for release
    std::vector<int> keys;
    bool shift = false;

    // Stray crossing events can add locations at any time, so the check searches for a position
    // instead of counting entries.
    bool sawLocation(const SbVec2s &p) const
    {
        return std::find(locations.begin(), locations.end(), p) != locations.end();
    }
};

// data is the Received record registered with the callback node. Marking each event handled ends
// its handling at this node.
void recordCB(void *data, SoEventCallback *node)
{
    auto *received = static_cast<Received *>(data);
    const SoEvent *event = node->getEvent();
    if (event->isOfType(SoMouseButtonEvent::getClassTypeId())) {
        received->buttonPositions.push_back(event->getPosition());
        const auto *b = static_cast<const SoMouseButtonEvent *>(event);
        const int which = static_cast<int>(b->getButton());
        // A press of button 1 is stored as BUTTON1, its release as -BUTTON1.
        received->buttons.push_back(b->getState() == SoButtonEvent::DOWN ? which : -which);
        received->shift = event->wasShiftDown();
    } else if (event->isOfType(SoLocation2Event::getClassTypeId())) {
        received->locations.push_back(event->getPosition());
    } else if (event->isOfType(SoKeyboardEvent::getClassTypeId())) {
        const auto *k = static_cast<const SoKeyboardEvent *>(event);
        // Only key presses are recorded, so two presses give exactly two keys.
        if (k->getState() == SoButtonEvent::DOWN) {
            received->keys.push_back(static_cast<int>(k->getKey()));
        }
    }
    node->setHandled();
}

} // namespace

TEST_F(RenderAreaTest, XInputReachesTheSceneAsInventorEventsWithYFlipped)
{
    FlatScene scene;
    Received received;
    auto *callback = new SoEventCallback;
    callback->addEventCallback(SoMouseButtonEvent::getClassTypeId(), recordCB, &received);
    callback->addEventCallback(SoLocation2Event::getClassTypeId(), recordCB, &received);
    callback->addEventCallback(SoKeyboardEvent::getClassTypeId(), recordCB, &received);
    // The callback node is inserted as the first child, so the event traversal reaches it before
    // any other node.
    scene.root->insertChild(callback, 0);
    area->setSceneGraph(scene.root);
    xttest::settle();

    // Inventor puts y = 0 at the bottom, so X's y of 40 in a 200-high window becomes 200 - 1 - 40
    // = 159.
    xttest::sendButton(gl(), 1, true, 30, 40, ShiftMask);
    ASSERT_TRUE(xttest::runUntil([&] { return received.buttons.size() == 1; }));
    EXPECT_EQ(received.buttons[0], int(SoMouseButtonEvent::BUTTON1));
    EXPECT_EQ(received.buttonPositions.back(), SbVec2s(30, 200 - 1 - 40));
    EXPECT_TRUE(received.shift);

    xttest::sendMotion(gl(), 50, 10, Button1Mask);
    // The motion at y 10 arrives as y 189.
    EXPECT_TRUE(xttest::runUntil([&] { return received.sawLocation(SbVec2s(50, 189)); }));

    xttest::sendButton(gl(), 1, false, 50, 10, Button1Mask);
    // A press at the bottom row, y 199, arrives as y 0; the count of three includes the preceding
    // release of button 1.
    xttest::sendButton(gl(), 3, true, 5, 199, 0);
    ASSERT_TRUE(xttest::runUntil([&] { return received.buttons.size() == 3; }));
    EXPECT_EQ(received.buttons[1], -int(SoMouseButtonEvent::BUTTON1));
    EXPECT_EQ(received.buttons[2], int(SoMouseButtonEvent::BUTTON3));
    EXPECT_EQ(received.buttonPositions.back(), SbVec2s(5, 0));

    // Two key presses are sent; they must arrive as the Inventor keys A and ESCAPE.
    xttest::sendKey(gl(), XK_a, true);
    xttest::sendKey(gl(), XK_Escape, true);
    ASSERT_TRUE(xttest::runUntil([&] { return received.keys.size() == 2; }));
    EXPECT_EQ(received.keys[0], int(SoKeyboardEvent::A));
    EXPECT_EQ(received.keys[1], int(SoKeyboardEvent::ESCAPE));
    area->setSceneGraph(NULL);
}
