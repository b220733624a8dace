// SoXtWalkViewer: a left drag walks forward and turns, a middle drag slides, the camera stays
// upright, and tiltCamera changes the view's angle to the vertical by the given angle.
// GoogleTest before the X headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "XtTestSupport.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/viewers/SoXtWalkViewer.h>

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>

#include <cmath>
#include <memory>

namespace {

SbVec3f viewDirection(const SoCamera *camera)
{
    SbVec3f d;
    camera->orientation.getValue().multVec(SbVec3f(0, 0, -1), d);
    return d;
}

SbVec3f rightVector(const SoCamera *camera)
{
    SbVec3f r;
    camera->orientation.getValue().multVec(SbVec3f(1, 0, 0), r);
    return r;
}

// Angle between the view direction and the vertical (+y), as the view synchronisation computes it.
float angleToVertical(const SoCamera *camera)
{
    const SbVec3f d = viewDirection(camera);
    return static_cast<float>(std::acos(double(d[1]) / double(d.length())));
}

class WalkViewerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(xttest::topLevel(), nullptr);
        scene = new SoSeparator;
        scene->ref();
        auto *ground = new SoCube;
        ground->width = 100.0f;
        ground->height = 0.1f;
        ground->depth = 100.0f;
        scene->addChild(ground);
        viewer.reset(new SoXtWalkViewer(xttest::topLevel(), "walk", FALSE,
                                        SoXtFullViewer::BUILD_NONE, SoXtViewer::BROWSER));
        viewer->setSize(SbVec2s(200, 200));
        viewer->setSceneGraph(scene);
        xttest::prepareShell(viewer->getShellWidget());
        viewer->show();
        ASSERT_TRUE(xttest::runUntil([this] {
            return viewer->isReady() && viewer->isVisible() && viewer->getGlxSize()[0] == 200;
        }));
        camera = viewer->getCamera();
        ASSERT_NE(camera, nullptr);
        camera->position.setValue(0.0f, 2.0f, 10.0f);
        camera->orientation.setValue(SbRotation::identity()); // looking along -z
    }
    void TearDown() override
    {
        viewer.reset();
        scene->unref();
        xttest::settle();
    }
    // Presses at the centre, moves by (dx, dy) pixels (y down), holds, releases.
    void drag(int button, int dx, int dy, double holdSeconds)
    {
        Widget gl = viewer->getGLWidget();
        const unsigned int mask = button == 1 ? Button1Mask : Button2Mask;
        xttest::sendButton(gl, button, true, 100, 100);
        xttest::settle();
        for (int step = 1; step <= 5; ++step) {
            xttest::sendMotion(gl, 100 + dx * step / 5, 100 + dy * step / 5, mask);
            xttest::settle();
        }
        SoXt::mainLoopFor(holdSeconds);
        xttest::sendButton(gl, button, false, 100 + dx, 100 + dy, mask);
        xttest::settle();
    }

    SoSeparator *scene = NULL;
    std::unique_ptr<SoXtWalkViewer> viewer;
    SoCamera *camera = NULL;
};

} // namespace

TEST_F(WalkViewerTest, LeftDragUpwardWalksForward)
{
    drag(1, 0, -60, 0.4);
    const SbVec3f p = camera->position.getValue();
    EXPECT_LT(p[2], 9.5f) << "moved forward along the view direction (-z)";
    EXPECT_NEAR(p[0], 0.0f, 1e-3f);
    EXPECT_NEAR(p[1], 2.0f, 1e-3f) << "walking keeps the height";
    EXPECT_NEAR(viewDirection(camera)[2], -1.0f, 1e-4f);
}

TEST_F(WalkViewerTest, LeftDragDownwardWalksBack)
{
    drag(1, 0, 60, 0.4);
    EXPECT_GT(camera->position.getValue()[2], 10.5f);
}

TEST_F(WalkViewerTest, LeftDragSidewaysTurnsAndKeepsTheCameraUpright)
{
    drag(1, 60, 0, 0.4);
    const SbVec3f d = viewDirection(camera);
    EXPECT_GT(d[0], 0.05f) << "turned to the right";
    EXPECT_NEAR(d[1], 0.0f, 1e-4f);
    EXPECT_NEAR(rightVector(camera)[1], 0.0f, 1e-4f);
    EXPECT_NEAR(camera->position.getValue()[2], 10.0f, 1e-3f);
}

TEST_F(WalkViewerTest, MiddleDragSlidesAndRaisesWithoutWalking)
{
    drag(2, 40, -40, 0.1);
    const SbVec3f p = camera->position.getValue();
    EXPECT_NEAR(p[2], 10.0f, 1e-3f) << "no forward motion";
    EXPECT_GT(std::fabs(p[0]), 0.1f) << "slid sideways";
    EXPECT_GT(std::fabs(p[1] - 2.0f), 0.1f) << "raised or lowered";
    EXPECT_NEAR(viewDirection(camera)[2], -1.0f, 1e-4f);
}

TEST_F(WalkViewerTest, DragInPickModeLeavesTheCameraAlone)
{
    viewer->setViewing(FALSE);
    drag(1, 0, -60, 0.3);
    EXPECT_EQ(camera->position.getValue(), SbVec3f(0.0f, 2.0f, 10.0f));
}

TEST_F(WalkViewerTest, TiltCameraChangesTheAngleToTheVerticalByTheAngle)
{
    const float start = angleToVertical(camera);
    EXPECT_NEAR(start, float(M_PI / 2.0), 1e-5f);
    viewer->tiltCamera(0.3f);
    const float afterUp = angleToVertical(camera);
    EXPECT_NEAR(std::fabs(afterUp - start), 0.3f, 1e-4f);
    viewer->tiltCamera(-0.5f);
    EXPECT_NEAR(std::fabs(angleToVertical(camera) - afterUp), 0.5f, 1e-4f);
    // Tilting keeps the heading and the horizon level.
    EXPECT_NEAR(viewDirection(camera)[0], 0.0f, 1e-5f);
    EXPECT_NEAR(rightVector(camera)[1], 0.0f, 1e-5f);
    EXPECT_EQ(camera->position.getValue(), SbVec3f(0.0f, 2.0f, 10.0f));
}

TEST_F(WalkViewerTest, TiltUndoesTheDifferenceOfTwoAnglesAsPart14UsesIt)
{
    // A viewer that looked 0.2 rad down takes over a level orientation, then tilts by
    // newAngle - oldAngle: it ends at its own earlier pitch.
    viewer->tiltCamera(-0.2f);
    const float oldAngle = angleToVertical(camera);
    camera->orientation.setValue(SbRotation(SbVec3f(0, 1, 0), 0.7f)); // level, turned
    const float newAngle = angleToVertical(camera);
    viewer->tiltCamera(newAngle - oldAngle);
    EXPECT_NEAR(angleToVertical(camera), oldAngle, 1e-4f);
    const SbVec3f d = viewDirection(camera);
    EXPECT_NEAR(std::atan2(-d[0], -d[2]), 0.7f, 1e-4f) << "heading kept";
}
