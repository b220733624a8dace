// SoXt: initialisation, Coin's sensors inside the Xt main loop, an idle loop that does not spin,
// and the simple error dialog.
// GoogleTest before the X headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "XtTestSupport.h"

#include <Inventor/Xt/SoXt.h>

#include <Inventor/SoDB.h>
#include <Inventor/engines/SoOneShot.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/sensors/SoAlarmSensor.h>
#include <Inventor/sensors/SoFieldSensor.h>
#include <Inventor/sensors/SoOneShotSensor.h>
#include <Inventor/sensors/SoTimerSensor.h>

#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

namespace {

// Flattens a compound string into plain text so a dialog's message can be compared with a
// std::string. If no context can be opened for the string, the result is empty.
std::string xmText(XmString s)
{
    // Segment by segment, a separator becoming a newline.
    std::string result;
    XmStringContext context;
    if (!XmStringInitContext(&context, s)) {
        return result;
    }
    char *text = NULL;
    XmStringCharSet charset = NULL;
    XmStringDirection direction;
    Boolean separator = False;
    while (XmStringGetNextSegment(context, &text, &charset, &direction, &separator)) {
        // A segment without text adds nothing instead of being dereferenced.
        result += text != NULL ? text : "";
        if (separator) {
            result += "\n";
        }
        // Each segment's text and charset are handed to the caller, so both are freed on every
        // pass rather than once at the end.
        XtFree(text);
        XtFree(charset);
    }
    XmStringFreeContext(context);
    return result;
}

// Callback for the guard alarms. Whichever comes first, the test's own stop condition or this
// alarm, ends SoXt::mainLoop, so a test whose condition never comes true still returns.
void exitLoopCB(void *, SoSensor *)
{
    SoXt::exitMainLoop();
}

} // namespace

// The shell from topLevel must be the application shell that SoXt reports as its own. A second
// SoXt::init must hand back that same shell rather than a new one.
TEST(SoXtTest, InitReturnsTheTopLevelShellOnce)
{
    Widget top = xttest::topLevel();
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(XtIsApplicationShell(top));
    EXPECT_EQ(SoXt::getTopLevelWidget(), top);
    EXPECT_NE(SoXt::getAppContext(), nullptr);
    EXPECT_EQ(SoXt::getDisplay(), XtDisplay(top));
    EXPECT_EQ(SoXt::init("again", "Inventor"), top);
    EXPECT_TRUE(SoDB::isInitialized());
}

TEST(SoXtTest, TimerSensorOfAThirdSecondFiresRepeatedlyInMainLoop)
{
    ASSERT_NE(xttest::topLevel(), nullptr);
    std::vector<SbTime> ticks;
    SoTimerSensor timer(
        [](void *data, SoSensor *) {
            static_cast<std::vector<SbTime> *>(data)->push_back(SbTime::getTimeOfDay());
        },
        &ticks);
    // The stop alarm is at 1.5 s and the interval is 0.33 s, so ticks come at about 0.33, 0.66,
    // 0.99 and 1.32 s, which is four. The bounds of 3 to 5 allow one tick of slack either way.
    timer.setInterval(0.33);
    timer.schedule();
    SoAlarmSensor stop(exitLoopCB, NULL);
    stop.setTimeFromNow(1.5);
    stop.schedule();
    const SbTime start = SbTime::getTimeOfDay();
    SoXt::mainLoop();
    const double elapsed = (SbTime::getTimeOfDay() - start).getValue();
    timer.unschedule();

    // This checks that mainLoop returned because of the alarm, within 0.3 s of its 1.5 s.
    EXPECT_NEAR(elapsed, 1.5, 0.3);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_LE(ticks.size(), 5u);
    for (size_t i = 1; i < ticks.size(); ++i) {
        // Every gap between consecutive ticks must be within 0.1 s of the interval, so bursts of
        // late ticks fail even when the count is right.
        EXPECT_NEAR((ticks[i] - ticks[i - 1]).getValue(), 0.33, 0.1);
    }
}

TEST(SoXtTest, DelayQueueAndFieldSensorsRunInMainLoop)
{
    ASSERT_NE(xttest::topLevel(), nullptr);
    SoMaterial *material = new SoMaterial;
    material->ref();
    int fieldChanges = 0;
    SoFieldSensor sensor([](void *data, SoSensor *) { ++*static_cast<int *>(data); },
                         &fieldChanges);
    sensor.attach(&material->shininess);

    struct Idle {
        int runs = 0;
    } idle;
    SoOneShotSensor oneShot(
        [](void *data, SoSensor *) {
            ++static_cast<Idle *>(data)->runs;
            SoXt::exitMainLoop();
        },
        &idle);
    // Setting the field before the loop starts puts the field sensor on the delay queue. The
    // one-shot is queued there as well.
    material->shininess = 0.5f;
    // The one-shot ends the loop, so a pass shows that delay-queue work runs inside the Xt main
    // loop. The 3 s guard only matters if the one-shot never fires.
    oneShot.schedule();
    SoAlarmSensor guard(exitLoopCB, NULL);
    guard.setTimeFromNow(3.0);
    guard.schedule();
    SoXt::mainLoop();
    // The loop may have ended through the one-shot while the alarm was still pending, so the guard
    // is removed before it goes out of scope.
    guard.unschedule();

    // Exactly one run: the one-shot fired once and did not repeat while the loop was running.
    EXPECT_EQ(idle.runs, 1);
    // Only at least one change is required, since field notifications may be merged before the
    // sensor runs.
    EXPECT_GE(fieldChanges, 1);
    sensor.detach();
    material->unref();
}

TEST(SoXtTest, OneShotEngineRampsWhileInMainLoop)
{
    ASSERT_NE(xttest::topLevel(), nullptr);
    SoMaterial *material = new SoMaterial;
    material->ref();
    SoOneShot *engine = new SoOneShot;
    engine->ref();
    // The ramp goes from 0 to 1 over 0.5 s. HOLD_FINAL keeps the output at 1 once the time is up,
    // so the sensor's last value can reach 1.0 and end the loop.
    engine->duration = 0.5;
    engine->flags = SoOneShot::HOLD_FINAL;
    // Through the connection, each evaluation of the engine becomes a change of transparency that
    // the field sensor below records.
    material->transparency.connectFrom(&engine->ramp);

    std::vector<float> values;
    struct Watch {
        SoMaterial *material;
        std::vector<float> *values;
    } watch{material, &values};
    SoFieldSensor sensor(
        [](void *data, SoSensor *) {
            auto *w = static_cast<Watch *>(data);
            w->values->push_back(w->material->transparency[0]);
            if (w->values->back() >= 1.0f) {
                SoXt::exitMainLoop();
            }
        },
        &watch);
    sensor.attach(&material->transparency);
    // Touching the trigger starts the ramp. Before this, the engine produces no changing values.
    engine->trigger.touch();
    SoAlarmSensor guard(exitLoopCB, NULL);
    guard.setTimeFromNow(3.0);
    guard.schedule();
    SoXt::mainLoop();
    guard.unschedule();
    sensor.detach();

    // Three or more values show that the engine advanced while the loop ran, rather than jumping
    // straight to its final value.
    ASSERT_GE(values.size(), 3u) << "the ramp must advance in several steps";
    EXPECT_FLOAT_EQ(values.back(), 1.0f);
    for (size_t i = 1; i < values.size(); ++i) {
        EXPECT_GE(values[i], values[i - 1]);
    }
    material->transparency.disconnect();
    engine->unref();
    material->unref();
}

TEST(SoXtTest, IdleMainLoopDoesNotSpin)
{
    ASSERT_NE(xttest::topLevel(), nullptr);
    // Events still pending from earlier tests are handled first, so they are not counted in the
    // measured interval.
    xttest::settle();
    const double before = xttest::cpuSeconds();
    SoXt::mainLoopFor(2.0);
    const double used = xttest::cpuSeconds() - before;
    // 0.1 CPU seconds over 2 idle seconds is a budget of 5 percent.
    EXPECT_LT(used, 0.1) << "CPU seconds used by two idle seconds";
}

TEST(SoXtTest, ErrorDialogShowsTitleMessageAndDetailAndOkDestroysIt)
{
    Widget top = xttest::topLevel();
    ASSERT_NE(top, nullptr);
    Widget dialog =
        SoXt::createSimpleErrorDialog(top, "File Error", "File not found", "file:///nowhere.iv");
    ASSERT_NE(dialog, nullptr);
    // The title lives on the dialog's parent shell, so the test waits until that shell is realized
    // and viewable before reading it.
    Widget shell = XtParent(dialog);
    ASSERT_TRUE(xttest::runUntil([&] {
        XWindowAttributes a;
        return XtIsRealized(shell) && XGetWindowAttributes(XtDisplay(shell), XtWindow(shell), &a) &&
               a.map_state == IsViewable;
    }));

    char *title = NULL;
    XtVaGetValues(shell, XmNtitle, &title, NULL);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "File Error");
    XmString message = NULL;
    XtVaGetValues(dialog, XmNmessageString, &message, NULL);
    // With a detail given, the message holds the text and the detail separated by a single
    // newline.
    EXPECT_EQ(xmText(message), "File not found\nfile:///nowhere.iv");
    // Getting XmNmessageString returns a copy owned by the caller, which is freed here.
    XmStringFree(message);
    EXPECT_TRUE(XtIsManaged(XmMessageBoxGetChild(dialog, XmDIALOG_OK_BUTTON)));
    EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON)));
    EXPECT_FALSE(XtIsManaged(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON)));

    bool destroyed = false;
    // The destroy callback on the shell sets the flag, which lets the test observe that pressing
    // OK removes the whole dialog.
    XtAddCallback(
        shell, XmNdestroyCallback,
        [](Widget, XtPointer data, XtPointer) { *static_cast<bool *>(data) = true; }, &destroyed);
    Widget ok = XmMessageBoxGetChild(dialog, XmDIALOG_OK_BUTTON);
    Dimension w = 0, h = 0;
    XtVaGetValues(ok, XmNwidth, &w, XmNheight, &h, NULL);
    // The press and release go to the button's centre. The release carries Button1Mask as its
    // state because the button is held down at that moment.
    xttest::sendButton(ok, 1, true, w / 2, h / 2, 0);
    xttest::sendButton(ok, 1, false, w / 2, h / 2, Button1Mask);
    EXPECT_TRUE(xttest::runUntil([&] { return destroyed; }));
}

TEST(SoXtTest, ErrorDialogWithoutDetailShowsTheMessageAlone)
{
    Widget top = xttest::topLevel();
    ASSERT_NE(top, nullptr);
    Widget dialog = SoXt::createSimpleErrorDialog(top, "Error",
                                                  "Slave viewers must not change "
                                                  "the scene graph");
    ASSERT_NE(dialog, nullptr);
    XmString message = NULL;
    XtVaGetValues(dialog, XmNmessageString, &message, NULL);
    EXPECT_EQ(xmText(message), "Slave viewers must not change the scene graph");
    XmStringFree(message);
    // Here nothing presses OK, so the test destroys the dialog's shell itself and settles so the
    // destruction is processed before the next test.
    XtDestroyWidget(XtParent(dialog));
    xttest::settle();
}
