// Frames and camera announcements of a master viewer component in this process, its window shown
// on the X server and its sensors run by the real Xt loop: moving simulated objects draw at most
// at the frame rate and announce nothing while the camera stays still; the camera a user's own
// walk leaves behind is announced even while messages keep arriving.
#include <gtest/gtest.h>

#include "protocol/SimPayload.h"
#include "protocol/msgCAMP.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/objects/SoActiveTranslation.h"
#include "viewer/objects/SoMovingObj.h"

#include "TestSupport.h"
#include "ViewerFixture.h"

#include <Inventor/SoDB.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/fields/SoSFTime.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/sensors/SoSensorManager.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::Bytes;
using Clock = std::chrono::steady_clock;

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SoXt::init("viewer_redraw_tests", "Inventor"); }
};

const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Counts the frames it draws.
class CountingViewer : public SoXtWebViewer {
public:
    using SoXtWebViewer::SoXtWebViewer;
    int frames = 0;

protected:
    void redraw() override
    {
        ++frames;
        SoXtWebViewer::redraw();
    }
};

Bytes payload(unsigned char id, const std::string &name, std::vector<double> values = {})
{
    values.resize(5, 0.0);
    return encodeSimPayload(id, 0, name, values.data());
}

float floatAt(const Bytes &b, std::size_t at)
{
    const std::uint32_t bits = (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) |
                               (std::uint32_t(b[at + 2]) << 8) | std::uint32_t(b[at + 3]);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

class Redraw : public viewertest::ViewerFixture<CountingViewer> {
protected:
    // A master in the radar-operator mode, its window on the screen so that its frames are
    // really rendered.
    void make()
    {
        ::setenv("GIS_MODE", "RADAR_OPERATOR", 1);
        makeViewer("redraw", CS_MASTER, 1);
        viewer->show();
        XtRealizeWidget(shell);
        XtPopup(shell, XtGrabNone);
        runUntil([] { return false; }, 0.5); // mapped, exposed, first frames drawn
    }

    void TearDown() override
    {
        ViewerFixture::TearDown();
        ::unsetenv("GIS_MODE");
        ::unsetenv("GIS_FRAME_RATE");
    }

    // Runs the Xt loop (control input, Inventor's sensors, X events) until done() holds or
    // seconds have passed; whether done() held.
    template <class Done> bool runUntil(Done done, double seconds = 60)
    {
        XtAppContext app = SoXt::getAppContext();
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (Clock::now() >= end)
                return false;
            // A time-out of our own bounds the wait when nothing at all happens.
            bool woke = false;
            const XtIntervalId id = XtAppAddTimeOut(app, 20, wake, &woke);
            XtAppProcessEvent(app, XtIMAll);
            if (!woke)
                XtRemoveTimeOut(id);
        }
        return true;
    }

    static void wake(XtPointer woke, XtIntervalId *) { *static_cast<bool *>(woke) = true; }

    // Runs the loop until every message sent to the viewer is executed and no sensor waits;
    // false when that did not happen within a minute (the viewer kept itself busy).
    bool settle()
    {
        return runUntil([&] {
            return testsupport::pendingBytes(link.a.get_handle()) == 0 &&
                   !SoDB::getSensorManager()->isDelaySensorPending();
        });
    }

    void deliver(unsigned char id, const Bytes &body)
    {
        testsupport::sendAll(link.b.get_handle(), testsupport::frame(id, 255, body));
        SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    }

    // A visible aircraft at scene (-71.5, 5, -42.25) that glides half a degree south in
    // duration seconds.
    SoMovingObj *movingAircraft(double duration)
    {
        deliver(MSG_NAIRB, payload(MSG_NAIRB, "F1"));
        deliver(MSG_ABUPD, payload(MSG_ABUPD, "F1", {4290, 2535, 500}));
        deliver(MSG_ABMOVE, payload(MSG_ABMOVE, "F1", {4290, 2535, 4290, 2565, duration}));
        return viewer->movingObjects.at("F1");
    }

    static SbVec3f at(const SoMovingObj *obj) { return obj->motion->translation.getValue(); }

    // The camera messages the viewer wrote since the last call; other messages are dropped.
    std::vector<Bytes> cameras()
    {
        std::vector<Bytes> out;
        for (auto &m : sent())
            if (m.first == MSG_CAMP)
                out.push_back(std::move(m.second));
        return out;
    }
};

TEST_F(Redraw, StillCameraIsNotAnnouncedWhileAnObjectMovesAndAMovedOneOnce)
{
    make();
    SoMovingObj *obj = movingAircraft(600);
    cameras();
    const SbVec3f start = at(obj);
    const int before = viewer->frames;
    ASSERT_TRUE(runUntil([&] { return viewer->frames >= before + 10 && at(obj) != start; }));
    EXPECT_TRUE(cameras().empty());

    // The user moves the camera once: the frame that shows it announces it, later frames
    // of the moving object do not.
    SoCamera *camera = viewer->getCamera();
    ASSERT_NE(camera, nullptr);
    const SbVec3f moved = camera->position.getValue() + SbVec3f(0.25f, 0, 0);
    camera->position.setValue(moved);
    const int then = viewer->frames;
    ASSERT_TRUE(runUntil([&] { return viewer->frames >= then + 10; }));
    const std::vector<Bytes> out = cameras();
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].size(), 28u);
    EXPECT_EQ(floatAt(out[0], 0), moved[0]);
}

TEST_F(Redraw, MovingObjectDrawsAtMostAtTheFrameRateFollowedOrNot)
{
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "followed" : "not followed");
        ::setenv("GIS_FRAME_RATE", "20", 1);
        make();
        SoMovingObj *obj = movingAircraft(600);
        if (follow) {
            viewer->followMovo("F1");
            ASSERT_EQ(viewer->followed, obj);
        }
        ASSERT_TRUE(settle());
        cameras();
        // Twenty frames at 20 per second take about a second; drawing as fast as possible
        // took a few milliseconds.
        const int before = viewer->frames;
        const SbVec3f start = at(obj);
        const auto t0 = Clock::now();
        ASSERT_TRUE(runUntil([&] { return viewer->frames >= before + 20; }));
        const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_GE(elapsed, 19 / 20.0 * 0.9);
        EXPECT_NE(at(obj), start);
        EXPECT_TRUE(cameras().empty());
        TearDown();
    }
}

TEST_F(Redraw, NothingIsDrawnOnceTheObjectRests)
{
    make();
    SoMovingObj *obj = movingAircraft(0.3);
    const SbVec3f end(-71.5f, 5.0f, -42.75f);
    ASSERT_TRUE(runUntil([&] { return (at(obj) - end).length() < 1e-4f; }));
    ASSERT_TRUE(settle());
    // The frame that shows the object at rest is paced by the frame rate and may still be
    // on its way: wait for six ticks of the real-time clock without a frame (a viewer that
    // kept drawing never gets there). Thirty ticks later, still no new frame.
    const SoSFTime *realTime = static_cast<SoSFTime *>(SoDB::getGlobalField("realTime"));
    ASSERT_NE(realTime, nullptr);
    int frames = viewer->frames;
    double now = realTime->getValue().getValue();
    ASSERT_TRUE(runUntil(
        [&] {
            if (viewer->frames != frames) {
                frames = viewer->frames;
                now = realTime->getValue().getValue();
            }
            return realTime->getValue().getValue() >= now + 6 / 60.0;
        },
        10));
    frames = viewer->frames;
    now = realTime->getValue().getValue();
    runUntil([&] { return realTime->getValue().getValue() >= now + 30 / 60.0; });
    EXPECT_EQ(viewer->frames, frames);
}

TEST_F(Redraw, LastCameraOfAWalkIsAnnouncedWhileMessagesArrive)
{
    make();
    SoCamera *camera = viewer->getCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(settle());
    cameras();

    // Messages keep arriving every 2 ms while the user walks: drags of a dragger the scene
    // does not have (executed, changing nothing) and messages without a handler.
    std::atomic<bool> walking{true};
    std::thread stream([&] {
        const Bytes drag{9, 0x3f, 0x80, 0, 0};
        for (int i = 0; walking; ++i) {
            testsupport::sendAll(link.b.get_handle(), i % 2 == 0 ? testsupport::frame(7, 255, drag)
                                                                 : testsupport::frame(30, 1, {}));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Each step of the walk moves the camera and lets the loop run a little, as the walk
    // viewer's timer does; on every step a message is already waiting.
    SbVec3f position = camera->position.getValue();
    for (int step = 0; step < 25; ++step) {
        position += SbVec3f(0.1f, 0, 0.05f);
        runUntil([&] { return testsupport::pendingBytes(link.a.get_handle()) > 0; }, 10);
        camera->position.setValue(position);
        const auto until = Clock::now() + std::chrono::milliseconds(3);
        runUntil([&] { return Clock::now() >= until; }, 1);
    }
    walking = false;
    stream.join();
    ASSERT_TRUE(settle());

    const std::vector<Bytes> out = cameras();
    ASSERT_FALSE(out.empty());
    const Bytes &last = out.back();
    ASSERT_EQ(last.size(), 28u);
    EXPECT_EQ(floatAt(last, 0), position[0]);
    EXPECT_EQ(floatAt(last, 4), position[1]);
    EXPECT_EQ(floatAt(last, 8), position[2]);
}

} // namespace
