// The simulated objects in a viewer component of this process, in the radar-operator mode: the
// simulation messages arrive over a real socket pair, the object nodes move under a test clock,
// and following, pausing and the moving-object list act on the real viewer.
#include <gtest/gtest.h>

#include "protocol/SimPayload.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/objects/SoActiveTranslation.h"
#include "viewer/objects/SoMovingObj.h"
#include "viewer/objects/SoStaticObj.h"
#include "viewer/objects/SoXtMovoList.h"

#include "../ViewerFixture.h"
#include "TestSupport.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/engines/SoInterpolateVec3f.h>
#include <Inventor/engines/SoOneShot.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoCone.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSphere.h>
#include <Inventor/nodes/SoText2.h>
#include <Inventor/nodes/SoTranslation.h>
#include <Inventor/sensors/SoSensorManager.h>

#include <X11/Shell.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

using testsupport::Bytes;

// Global environment: SoXt is initialised once for the whole test program, before any fixture
// makes a viewer widget.
class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SoXt::init("objects_tests", "Inventor"); }
};

const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Scene origin of the tests: 71° W, 42° N; 100 scene units per degree, 1 per 100 height units.
constexpr int ORIGIN_LON = 71 * 3600;
// Both are in arc-seconds (degrees × 3600), while the payloads give arc-minutes. Worked example:
// 4290 arc-minutes is 71.5° W, half a degree west of the origin, so x = -0.5 × 100 = -50. 2535 is
// 42.25° N, so z = -25, since north is -z. Altitude 500 gives y = 5.
constexpr int ORIGIN_LAT = 42 * 3600;

// Pads or truncates the values to exactly five doubles, so the encoder always has five to read
// even for messages that carry two or three.
Bytes payload(unsigned char id, unsigned char kind, const std::string &name,
              std::vector<double> values = {})
{
    values.resize(5, 0.0);
    return encodeSimPayload(id, kind, name, values.data());
}

// Checks each of the three components within 1e-3 and labels any failure with what and the
// component index.
void expectNear(const SbVec3f &actual, const SbVec3f &expected, const char *what)
{
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-3) << what << " component " << i;
}

// The DEF name of a shape read from one of our shape files ("" for the built-in fallbacks).
std::string shapeName(const SoNode *shape)
{
    // Null gives "(null)", so a failing comparison shows that the shape was absent rather than
    // unnamed.
    if (shape == nullptr)
        return "(null)";
    if (shape->getName().getLength() > 0)
        return shape->getName().getString();
    // An unnamed group with exactly one child is looked through, so a shape file's DEF name still
    // shows when the file is read into a wrapping group. Anything else unnamed yields "".
    if (shape->isOfType(SoGroup::getClassTypeId())) {
        const SoGroup *g = static_cast<const SoGroup *>(shape);
        if (g->getNumChildren() == 1)
            return shapeName(g->getChild(0));
    }
    return "";
}

class Objects : public viewertest::ViewerFixture<> {
protected:
    // A null gisMode removes the variable, which gives the non-radar case. The shape directory
    // always points at the project's shape files unless a test changes it later.
    void make(ContrStatus mode = CS_MASTER, const char *gisMode = "radar_operator")
    {
        if (gisMode != nullptr)
            ::setenv("GIS_MODE", gisMode, 1);
        else
            ::unsetenv("GIS_MODE");
        ::setenv("GIS_SHAPE_DIR", GIS_SHAPES_DIR, 1);
        // The scene root holds only a ground square at height -3, so ground objects are expected
        // to land at y = -3.
        SoSelection *scene = new SoSelection;
        scene->addChild(ground(-3.0f));
        makeViewer("objects", mode, 1, scene);
        // The origin and the scales are set after the viewer exists, overriding whatever it
        // started with, so every expected position below follows the worked example at ORIGIN_LAT.
        viewer->sceneOriginLon = ORIGIN_LON;
        viewer->sceneOriginLat = ORIGIN_LAT;
        viewer->lonScale = 100.0;
        viewer->latScale = 100.0;
        viewer->heightScale = 1.0;
    }

    // A square of ground at height y, 100 scene units (one degree) around the origin.
    static SoSeparator *ground(float y)
    {
        // The corners lie at ±100 in x and z, which is one degree on each side of the origin.
        // Anything placed two degrees away, at x = -200, finds no surface.
        SoSeparator *sep = new SoSeparator;
        SoCoordinate3 *c = new SoCoordinate3;
        c->point.set1Value(0, SbVec3f(-100, y, -100));
        c->point.set1Value(1, SbVec3f(-100, y, 100));
        c->point.set1Value(2, SbVec3f(100, y, 100));
        c->point.set1Value(3, SbVec3f(100, y, -100));
        sep->addChild(c);
        sep->addChild(new SoFaceSet);
        return sep;
    }

    // Sends one message and lets the viewer handle its input, as the Xt loop would.
    void deliver(unsigned char id, const Bytes &body, unsigned char vid = 255)
    {
        // Writes the framed message on the far end of the socket pair, then calls the input
        // handler directly, because no Xt loop runs during these tests. A vid of 255 is the
        // default sender id.
        testsupport::sendAll(link.b.get_handle(), testsupport::frame(id, vid, body));
        SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    }

    // A visible airborne object at 71.5° W, 42.25° N, altitude 500: scene (-50, 5, -25).
    SoMovingObj *aircraft(const std::string &name, unsigned char cls = SoMovingObj::FRIEND)
    {
        // NAIRB alone leaves the object hidden. The ABUPD that follows makes it visible at scene
        // (-50, 5, -25).
        deliver(MSG_NAIRB, payload(MSG_NAIRB, cls, name));
        deliver(MSG_ABUPD, payload(MSG_ABUPD, cls, name, {4290, 2535, 500}));
        return object(name);
    }

    // Uses find, not operator[], so asking for an unknown name returns nullptr and does not add an
    // entry to the table.
    SoMovingObj *object(const std::string &name)
    {
        const auto it = viewer->movingObjects.find(name);
        return it != viewer->movingObjects.end() ? it->second : nullptr;
    }

    // Puts the object's motion on the test clock, starting at t seconds.
    void useTestClock(SoMovingObj *obj, double t)
    {
        // Disconnecting timeIn detaches the timer from its own clock. After that the motion
        // advances only when setClock writes a time.
        obj->motion->timer->timeIn.disconnect();
        setClock(obj, t);
    }

    void setClock(SoMovingObj *obj, double t)
    {
        obj->motion->timer->timeIn.setValue(SbTime(t));
        // Processes the delay queue so sensors scheduled by the new time have run before the test
        // reads positions, the camera or the label.
        SoDB::getSensorManager()->processDelayQueue(FALSE);
    }

    // The motion's translation, which is the interpolated position at the current clock.
    static SbVec3f at(SoMovingObj *obj) { return obj->motion->translation.getValue(); }

    std::string labelText(SoMovingObj *obj)
    {
        // Assumes the label's second child is its SoText2 and reads only its first string.
        return static_cast<SoText2 *>(obj->label->getChild(1))->string[0].getString();
    }

    bool hasChild(SoGroup *group, SoNode *child) { return group->findChild(child) >= 0; }

    void TearDown() override
    {
        // The fixture is torn down first, then the variables are removed so the next test starts
        // without them.
        ViewerFixture::TearDown();
        ::unsetenv("GIS_MODE");
        ::unsetenv("GIS_SHAPE_DIR");
    }
};

TEST_F(Objects, WithoutRadarModeTheMessagesAreDiscarded)
{
    // GIS_MODE is unset: the viewer is not in radar mode.
    make(CS_MASTER, nullptr);
    deliver(MSG_NAIRB, payload(MSG_NAIRB, 0, "F1"));
    EXPECT_TRUE(viewer->movingObjects.empty());
    // Outside radar mode no F button is added to the application buttons.
    EXPECT_EQ(XtNameToWidget(viewer->getAppPushButtonParent(), "F"), nullptr);
    // The link is still in step: a later message is read normally.
    deliver(MSG_NAIRB, payload(MSG_NAIRB, 0, "F2"));
    EXPECT_TRUE(viewer->movingObjects.empty());
}

TEST_F(Objects, RadarModeInAnyCaseRegistersAllTenAndAddsTheButton)
{
    // The mode name is matched case-insensitively here, and a slave registers the handlers too.
    make(CS_SLAVE, "Radar_Operator");
    for (unsigned char id = 10; id <= 19; ++id) {
        ViewerMsg *handler = nullptr;
        // Every id from 10 to 19 must have a registered handler.
        EXPECT_EQ(viewer->protocol.getMsgType(id, handler), PS_OK) << int(id);
    }
    EXPECT_NE(XtNameToWidget(viewer->getAppPushButtonParent(), "F"), nullptr);
}

TEST_F(Objects, NewAirborneObjectIsHiddenUntilItsFirstUpdate)
{
    make();
    deliver(MSG_NAIRB, payload(MSG_NAIRB, 0, "F1"));
    SoMovingObj *obj = object("F1");
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->visible, 0);
    EXPECT_EQ(obj->shape, nullptr);
    // Before its first update the object has no shape child.
    EXPECT_EQ(obj->getNumChildren(), 3); // motion, material, font
    EXPECT_TRUE(hasChild(root, obj));
    // "(none)" always heads the list, ahead of the objects.
    EXPECT_EQ(viewer->movoList->names(), (std::vector<std::string>{"(none)", "F1"}));

    // A motion before the first update is ignored entirely.
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2565, 60}));
    // The ignored motion leaves the speed text as created and the interpolator with its single
    // zero end point.
    EXPECT_STREQ(obj->speedText, " 0.0 k");
    ASSERT_EQ(obj->motion->interpolator->input1.getNum(), 1);
    expectNear(obj->motion->interpolator->input1[0], SbVec3f(0, 0, 0), "end point");

    deliver(MSG_ABUPD, payload(MSG_ABUPD, 0, "F1", {4290, 2535, 500}));
    EXPECT_EQ(obj->visible, 1);
    // Class 0 loads the friend shape.
    EXPECT_EQ(shapeName(obj->shape), "friend_shape");
    EXPECT_TRUE(hasChild(obj, obj->shape));
    expectNear(at(obj), SbVec3f(-50, 5, -25), "position");
    EXPECT_FLOAT_EQ(obj->height, 5.0f);
}

TEST_F(Objects, SecondAirborneObjectOfTheSameNameCreatesNothing)
{
    make();
    SoMovingObj *first = aircraft("F1");
    // A repeated NAIRB, even with another class, keeps the first object, and the list still has
    // two entries.
    deliver(MSG_NAIRB, payload(MSG_NAIRB, 1, "F1"));
    EXPECT_EQ(object("F1"), first);
    EXPECT_EQ(viewer->movingObjects.size(), 1u);
    EXPECT_EQ(viewer->movoList->names().size(), 2u);
}

TEST_F(Objects, ObjectGlidesAtTheHeightOfItsUpdateAndRestsAtTheEnd)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    // The clock is set before the move arrives, so the segment starts at t = 1000.
    useTestClock(obj, 1000);
    // Half a degree north-east in 60 s.
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4260, 2565, 60}));
    expectNear(at(obj), SbVec3f(-50, 5, -25), "start");
    setClock(obj, 1030);
    expectNear(at(obj), SbVec3f(-25, 5, -50), "half way");
    setClock(obj, 1060);
    expectNear(at(obj), SbVec3f(0, 5, -75), "end");
    // After the segment ends, the position stays clamped at its end point.
    setClock(obj, 5000);
    expectNear(at(obj), SbVec3f(0, 5, -75), "long after the end");

    // Heading: the shape's -Z axis points along the segment.
    SbVec3f nose;
    // The rotation turns the shape's -Z nose onto the segment direction (1, 0, -1)/√2, equal parts
    // east and north.
    obj->motion->rotation.getValue().multVec(SbVec3f(0, 0, -1), nose);
    expectNear(nose, SbVec3f(1, 0, -1) / std::sqrt(2.0f), "heading");
    // 1800 arc-seconds each way: sqrt(2) × 1800 / 60 s × 60.
    EXPECT_STREQ(obj->speedText, " 2545.6 k");
}

TEST_F(Objects, SpeedOfHalfADegreeInAMinute)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2565, 60}));
    // 30 arc-minutes is 1800 arc-seconds in 60 s: 1800 / 60 × 60 = 1800.0.
    EXPECT_STREQ(obj->speedText, " 1800.0 k");
}

TEST_F(Objects, AbsurdSpeedsAndZeroDurationsStayInsideTheLabelField)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    // A huge distance over a tiny duration must still be formatted inside the fixed speedText
    // buffer, terminator included.
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {0, 0, 1.0e6, 1.0e6, 1.0e-30}));
    EXPECT_LT(std::strlen(obj->speedText), sizeof obj->speedText);
    // No time to travel: the object is at the end point at once.
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2565, 0}));
    // A duration of 0 puts the object at the end point at once: 42.75° N gives z = -75.
    expectNear(at(obj), SbVec3f(-50, 5, -75), "end at once");
}

TEST_F(Objects, ClassUpdateReloadsTheShapeOnlyWhenTheClassChanges)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    // Class 1 switches to the foe shape.
    deliver(MSG_CSUPD, payload(MSG_CSUPD, 1, "F1"));
    EXPECT_EQ(shapeName(obj->shape), "foe_shape");
    EXPECT_EQ(obj->visible, 1);
    SoNode *foe = obj->shape;
    // The same class again does not reload the shape: the node stays the same one.
    deliver(MSG_CSUPD, payload(MSG_CSUPD, 1, "F1"));
    EXPECT_EQ(obj->shape, foe);
    EXPECT_TRUE(hasChild(obj, foe));
    // Class 5 has no shape file, so the fallback sphere replaces the foe shape. That gives three
    // children plus the shape.
    deliver(MSG_CSUPD, payload(MSG_CSUPD, 5, "F1"));
    EXPECT_TRUE(obj->shape->isOfType(SoSphere::getClassTypeId()));
    EXPECT_FALSE(hasChild(obj, foe));
    EXPECT_EQ(obj->getNumChildren(), 4);
}

TEST_F(Objects, ClassUpdateMakesAHiddenObjectVisible)
{
    make();
    deliver(MSG_NAIRB, payload(MSG_NAIRB, 2, "U"));
    // A class update alone makes the hidden object visible, with the ufo shape of class 2.
    deliver(MSG_CSUPD, payload(MSG_CSUPD, 2, "U"));
    EXPECT_EQ(object("U")->visible, 1);
    EXPECT_EQ(shapeName(object("U")->shape), "ufo_shape");
}

TEST_F(Objects, GroundObjectStandsOnTheSurfaceBelowItsPlace)
{
    make();
    // Kind 7 is a radar at scene (-50, -25). B0 at 4230, 2505 is 70.5° W, 41.75° N, so x = 50 and
    // z = 25. Both drop to the ground at y = -3.
    deliver(MSG_NGRND, payload(MSG_NGRND, 7, "R7", {4290, 2535}));
    deliver(MSG_NGRND, payload(MSG_NGRND, 0, "B0", {4230, 2505}));
    // Two degrees away there is no ground: no object.
    deliver(MSG_NGRND, payload(MSG_NGRND, 0, "Far", {4380, 2535}));
    ASSERT_EQ(viewer->staticObjects.size(), 2u);
    SoStaticObj *radar = viewer->staticObjects["R7"];
    EXPECT_EQ(shapeName(radar->shape), "radar_shape");
    expectNear(radar->position->translation.getValue(), SbVec3f(-50, -3, -25), "radar");
    EXPECT_TRUE(hasChild(root, radar));
    // The position translation is the object's first child.
    EXPECT_EQ(radar->getChild(0), radar->position);
    SoStaticObj *base = viewer->staticObjects["B0"];
    EXPECT_EQ(shapeName(base->shape), "base_shape");
    expectNear(base->position->translation.getValue(), SbVec3f(50, -3, 25), "base");

    // A second object of a name in use is refused.
    deliver(MSG_NGRND, payload(MSG_NGRND, 1, "R7", {4290, 2535}));
    // The second report for R7 leaves the first object in the table.
    EXPECT_EQ(viewer->staticObjects["R7"], radar);
}

TEST_F(Objects, MissingShapeFilesGiveConeAndSphere)
{
    make();
    ::setenv("GIS_SHAPE_DIR", dir.path().c_str(), 1);
    // The shape directory now points at the empty temporary directory. Ground objects fall back to
    // a cone and airborne ones to a sphere.
    deliver(MSG_NGRND, payload(MSG_NGRND, 1, "S", {4290, 2535}));
    aircraft("F1");
    EXPECT_TRUE(viewer->staticObjects["S"]->shape->isOfType(SoCone::getClassTypeId()));
    EXPECT_TRUE(object("F1")->shape->isOfType(SoSphere::getClassTypeId()));
}

TEST_F(Objects, MalformedReportsAreIgnored)
{
    make();
    aircraft("F1");
    const SbVec3f before = at(object("F1"));
    // The body stops before the doubles.
    deliver(MSG_ABUPD, {0, 'F', '1', 0, 1, 2, 3});                // doubles missing
    deliver(MSG_ABUPD, payload(MSG_ABUPD, 0, "F1", {NAN, 0, 0})); // not a position
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {1e300, 0, 0, 0, 5}));
    deliver(MSG_SHOW, {'F', '1'}); // name without its NUL
    deliver(MSG_NGRND, payload(MSG_NGRND, 0, "G", {INFINITY, 0}));
    // A class update for an unknown name changes nothing.
    deliver(MSG_CSUPD, payload(MSG_CSUPD, 1, "nobody"));
    expectNear(at(object("F1")), before, "unchanged");
    EXPECT_TRUE(viewer->staticObjects.empty());
    // None of the reports above created or moved anything.
    EXPECT_EQ(viewer->movingObjects.size(), 1u);
}

TEST_F(Objects, HideAndShowOfAFollowedObjectRestoreShapeAndLabel)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    deliver(MSG_FOLLOW, payload(MSG_FOLLOW, 0, "F1"));
    ASSERT_EQ(viewer->followed, obj);
    // Following adds the label to the object.
    EXPECT_TRUE(hasChild(obj, obj->label));
    deliver(MSG_HIDE, payload(MSG_HIDE, 0, "F1"));
    EXPECT_EQ(obj->visible, 0);
    // Hiding removes both the shape and the label.
    EXPECT_FALSE(hasChild(obj, obj->shape));
    EXPECT_FALSE(hasChild(obj, obj->label));
    deliver(MSG_SHOW, payload(MSG_SHOW, 0, "F1"));
    EXPECT_EQ(obj->visible, 1);
    EXPECT_TRUE(hasChild(obj, obj->shape));
    EXPECT_TRUE(hasChild(obj, obj->label));
    // After showing again there are five children: three fixed ones, the shape and the label.
    EXPECT_EQ(obj->getNumChildren(), 5);
}

TEST_F(Objects, FollowingPutsTheCameraBehindTheObjectAndKeepsItThere)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    useTestClock(obj, 1000);
    deliver(MSG_FOLLOW, payload(MSG_FOLLOW, 0, "F1"));
    ASSERT_EQ(viewer->followed, obj);
    SoCamera *camera = viewer->getCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(obj->camera, camera);
    // The camera sits 9 above and 9 south of the object at (-50, 5, -25), which gives (-50, 14,
    // -16).
    expectNear(camera->position.getValue(), SbVec3f(-50, 14, -16), "camera");
    // The label shows the position in degrees:minutes:seconds and the speed, which is 0 before any
    // motion.
    EXPECT_EQ(labelText(obj), "71:30:0 W,42:15:0 N 0.0 k");
    ASSERT_NE(viewer->followSensor, nullptr);

    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2565, 60}));
    setClock(obj, 1030);
    // At 1030 the object is at z = -50, so the camera follows to z = -50 + 9 = -41.
    expectNear(camera->position.getValue(), SbVec3f(-50, 14, -41), "camera half way");
    // Halfway north is 42.5°, shown as 42:30:0, at the segment's 1800 k.
    EXPECT_EQ(labelText(obj), "71:30:0 W,42:30:0 N 1800.0 k");
}

TEST_F(Objects, ReceivedFollowIsNotAnnouncedButALocalChoiceIs)
{
    make(CS_MASTER);
    aircraft("F1");
    aircraft("F2");
    // Clears what the setup sent, so the later checks see only new messages.
    sentWithoutCameras();
    deliver(MSG_FOLLOW, payload(MSG_FOLLOW, 0, "F1"));
    EXPECT_TRUE(sentWithoutCameras().empty());
    // A local choice replaces F1: F1 loses the camera and its label.
    viewer->followMovo("F2");
    EXPECT_EQ(viewer->followed, object("F2"));
    EXPECT_EQ(object("F1")->camera, nullptr);
    EXPECT_FALSE(hasChild(object("F1"), object("F1")->label));
    const auto sent = sentWithoutCameras();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, MSG_FOLLOW);
    // The announcement carries the chosen name with its terminating NUL.
    EXPECT_EQ(sent[0].second, (Bytes{'F', '2', 0}));
}

TEST_F(Objects, SlaveNeverAnnouncesAndIgnoresFollowWhileNotSynchronised)
{
    make(CS_SLAVE);
    aircraft("F1");
    // A slave follows locally but never announces the choice.
    viewer->followMovo("F1");
    EXPECT_TRUE(sentWithoutCameras().empty());
    viewer->followMovo("(none)");
    // With synchronisation off, a received follow is ignored.
    viewer->synchMode = 0;
    deliver(MSG_FOLLOW, payload(MSG_FOLLOW, 0, "F1"));
    EXPECT_EQ(viewer->followed, nullptr);
}

TEST_F(Objects, ChoosingNoneStopsFollowingAndIdleItOnlyAnnounces)
{
    make(CS_MASTER);
    SoMovingObj *obj = aircraft("F1");
    viewer->followMovo("(none)"); // idle: announced, nothing else
    auto sent = sentWithoutCameras();
    ASSERT_EQ(sent.size(), 1u);
    // "(none)" is announced with its NUL even though nothing was being followed.
    EXPECT_EQ(sent[0].second, (Bytes{'(', 'n', 'o', 'n', 'e', ')', 0}));
    EXPECT_EQ(viewer->followed, nullptr);

    viewer->followMovo("F1");
    // Following switches auto redraw off. Stopping, further down, switches it back on.
    EXPECT_FALSE(viewer->isAutoRedraw());
    viewer->followMovo("F1"); // again: no change
    EXPECT_EQ(viewer->followed, obj);
    viewer->followMovo("(none)");
    EXPECT_EQ(viewer->followed, nullptr);
    EXPECT_EQ(viewer->followSensor, nullptr);
    EXPECT_EQ(obj->camera, nullptr);
    EXPECT_FALSE(hasChild(obj, obj->label));
    EXPECT_TRUE(viewer->isAutoRedraw());
}

TEST_F(Objects, FollowingAnInvisibleObjectWarnsAndChangesNothing)
{
    make();
    SoMovingObj *shown = aircraft("F1");
    viewer->followMovo("F1");
    deliver(MSG_NAIRB, payload(MSG_NAIRB, 0, "Ghost"));
    // Ghost never had an update, so it is invisible: the request is refused and F1 stays followed.
    viewer->followMovo("Ghost");
    EXPECT_EQ(viewer->followed, shown);
    // The warning is found as the widget named errorDialog anywhere below the viewer.
    Widget dialog = XtNameToWidget(viewer->getWidget(), "*errorDialog");
    ASSERT_NE(dialog, nullptr);
    XmString message = nullptr;
    XtVaGetValues(dialog, XmNmessageString, &message, nullptr);
    // XmStringUnparse returns allocated text, freed below with XtFree.
    char *text = static_cast<char *>(XmStringUnparse(message, nullptr, XmCHARSET_TEXT,
                                                     XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    // The detail line follows the message (Motif drops the line break when unparsing).
    EXPECT_EQ(std::string(text).find("Cannot follow invisible object referred to as"), 0u);
    EXPECT_NE(std::string(text).find("Ghost"), std::string::npos);
    XtFree(text);
    XmStringFree(message);
}

TEST_F(Objects, PauseKeepsTheTimeStillToGoAndResumeFinishesTheSegment)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    SoMovingObj *resting = aircraft("F2");
    useTestClock(obj, 1000);
    useTestClock(resting, 1000);
    // 10 arc-minutes north is 1/6°, 100/6 ≈ 16.67 scene units, over 10 s.
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2545, 10}));
    setClock(obj, 1003); // 30 % of the way
    deliver(MSG_PAUSE, {});
    // At 1003, 3 of the 10 s have passed, so the pause leaves 7 s still to go.
    EXPECT_NEAR(obj->motion->timer->duration.getValue().getValue(), 7.0, 1e-4);
    const SbVec3f paused = at(obj);
    // 30 % of 16.67 is 5, so z = -30.
    expectNear(paused, SbVec3f(-50, 5, -25 - 0.3f * (1000.0f / 60.0f)), "paused");
    setClock(obj, 1008);
    expectNear(at(obj), paused, "still paused");
    // A pause while already paused keeps the 7 s.
    deliver(MSG_PAUSE, {}); // a second pause changes nothing
    EXPECT_NEAR(obj->motion->timer->duration.getValue().getValue(), 7.0, 1e-4);

    // The resume arrives at clock 1008 and runs the remaining 7 s from there. So 1011.5 is half of
    // the rest and 1015 its end.
    deliver(MSG_RESUME, {});
    setClock(obj, 1011.5);
    expectNear(at(obj), (paused + SbVec3f(-50, 5, -25 - 1000.0f / 60.0f)) / 2, "half the rest");
    setClock(obj, 1015);
    expectNear(at(obj), SbVec3f(-50, 5, -25 - 1000.0f / 60.0f), "end");
    // An object resting after its update stays where it is.
    setClock(resting, 1020);
    // F2 never moved, so its different clock changes nothing.
    expectNear(at(resting), SbVec3f(-50, 5, -25), "resting object");
    // Pausing and resuming after the end keeps the object at the end point.
    setClock(obj, 1100);
    deliver(MSG_PAUSE, {});
    deliver(MSG_RESUME, {});
    setClock(obj, 1200);
    // After the end, a pause and a resume leave the end point in place.
    expectNear(at(obj), SbVec3f(-50, 5, -25 - 1000.0f / 60.0f), "still at the end");
}

TEST_F(Objects, ResumeActsOnlyOnPausedObjects)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    useTestClock(obj, 1000);
    const SbVec3f north(-50, 5, -25), south(-50, 5, -25 - 1000.0f / 60.0f);
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2545, 10}));
    setClock(obj, 1020);
    // The 10 s segment ended at 1010.
    expectNear(at(obj), south, "segment over");
    // Without a pause the resume finds nothing to take on: the object stays at its end point.
    deliver(MSG_RESUME, {});
    setClock(obj, 1021);
    expectNear(at(obj), south, "resume without pause");

    // A segment started after a pause is under way on its own; the resume leaves it running.
    deliver(MSG_PAUSE, {});
    // The segment back north starts at the current clock, 1021, independent of the pause. So 1026
    // is halfway.
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2545, 4290, 2535, 10}));
    setClock(obj, 1026);
    deliver(MSG_RESUME, {});
    // Setting the same time again runs the delay queue after the resume.
    setClock(obj, 1026);
    expectNear(at(obj), (north + south) / 2, "halfway back");
    setClock(obj, 1031);
    expectNear(at(obj), north, "back north");

    // A position update ends a pause: the object rests where it was put.
    deliver(MSG_ABMOVE, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2545, 10}));
    setClock(obj, 1036);
    deliver(MSG_PAUSE, {});
    // The update ends the pause and puts the object at 42.25° N, the north point. The resume that
    // follows has nothing to restart.
    deliver(MSG_ABUPD, payload(MSG_ABUPD, 0, "F1", {4290, 2535, 500}));
    deliver(MSG_RESUME, {});
    setClock(obj, 1050);
    expectNear(at(obj), north, "put back by the update");
}

TEST_F(Objects, ListShowsNoneFirstThenTheObjectsInTheOrderAdded)
{
    make();
    for (const char *name : {"Z1", "A1", "M1"})
        deliver(MSG_NAIRB, payload(MSG_NAIRB, 0, name));
    // The order is the order of arrival, not sorted.
    EXPECT_EQ(viewer->movoList->names(), (std::vector<std::string>{"(none)", "Z1", "A1", "M1"}));
    int visible = 0;
    XtVaGetValues(viewer->movoList->list, XmNvisibleItemCount, &visible, nullptr);
    // The list shows every entry: "(none)" and the three names.
    EXPECT_EQ(visible, 4);
}

TEST_F(Objects, ButtonFShowsTheList)
{
    make();
    Widget button = XtNameToWidget(viewer->getAppPushButtonParent(), "F");
    ASSERT_NE(button, nullptr);
    // The list board stays unmanaged until the F button is activated.
    EXPECT_FALSE(XtIsManaged(viewer->movoList->board));
    XtCallCallbacks(button, XmNactivateCallback, nullptr);
    EXPECT_TRUE(XtIsManaged(viewer->movoList->board));
    // Unmanages the board again before the viewer is torn down.
    viewer->movoList->hide();
}

TEST_F(Objects, ChoosingANameInTheListFollowsIt)
{
    make();
    SoMovingObj *obj = aircraft("F1");
    viewer->movoList->show();
    // Simulates a double-click on F1. Position 2 because "(none)" is first.
    XmString item = XmStringCreateLocalized(const_cast<char *>("F1"));
    XmListCallbackStruct cbs{};
    cbs.reason = XmCR_DEFAULT_ACTION;
    cbs.item = item;
    cbs.item_position = 2;
    SoXtMovoList::selectedCB(viewer->movoList->list, viewer->movoList, &cbs);
    XmStringFree(item);
    EXPECT_EQ(viewer->followed, obj);
    // Choosing a name closes the list.
    EXPECT_FALSE(XtIsManaged(viewer->movoList->board));
}

TEST_F(Objects, ListOpensLeftOfTheViewerWindow)
{
    make();
    Arg args[2];
    // The parent shell is placed at x 500, y 100.
    XtSetArg(args[0], XmNx, 500);
    XtSetArg(args[1], XmNy, 100);
    Widget parent = XtAppCreateShell("parent", "Inventor", applicationShellWidgetClass,
                                     SoXt::getDisplay(), args, 2);
    {
        // The list goes before its parent: its destructor destroys its own shell.
        SoXtMovoList list({"(none)"}, viewer, parent, nullptr, TRUE);
        XtVaSetValues(list.board, XmNwidth, 200, nullptr);
        SoXtMovoList::mapCB(list.board, parent, nullptr);
        Position x = 0, y = 0;
        XtVaGetValues(XtParent(list.board), XmNx, &x, XmNy, &y, nullptr);
        // The list is placed left of the parent, further than its 200-unit width, and at the
        // parent's height.
        EXPECT_EQ(x, 285);
        EXPECT_EQ(y, 100);
    }
    XtDestroyWidget(parent);
}

TEST_F(Objects, NewSceneEmptiesTheTablesStopsFollowingAndResetsTheList)
{
    make();
    aircraft("F1");
    deliver(MSG_NGRND, payload(MSG_NGRND, 0, "B", {4290, 2535}));
    viewer->followMovo("F1");
    // A new scene read from a file replaces the one make built.
    testsupport::writeFile(dir.file("scene.iv"), "#Inventor V2.1 ascii\nSeparator { Cube {} }\n");
    ASSERT_EQ(viewer->loadNewGraph(("file://" + dir.file("scene.iv")).c_str()), 1);
    EXPECT_TRUE(viewer->movingObjects.empty());
    EXPECT_TRUE(viewer->staticObjects.empty());
    EXPECT_EQ(viewer->followed, nullptr);
    EXPECT_EQ(viewer->followSensor, nullptr);
    EXPECT_TRUE(viewer->isAutoRedraw());
    // The list goes back to "(none)" alone.
    EXPECT_EQ(viewer->movoList->names(), std::vector<std::string>{"(none)"});
}

TEST(ShapeFiles, EveryShapeFileReadsAsItsNamedShape)
{
    // Each shape file must read with a single DEF name formed from the file name and "_shape".
    for (const char *name : {"friend", "foe", "ufo", "base", "ship", "radar"}) {
        SoInput in;
        ASSERT_TRUE(in.openFile((std::string(GIS_SHAPES_DIR) + "/" + name + ".iv").c_str()))
            << name;
        SoSeparator *shape = SoDB::readAll(&in);
        ASSERT_NE(shape, nullptr) << name;
        // Referenced so the unref below frees the read graph.
        shape->ref();
        EXPECT_EQ(shapeName(shape), std::string(name) + "_shape");
        shape->unref();
    }
}

} // namespace
