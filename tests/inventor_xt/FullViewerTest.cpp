// SoXtFullViewer: the application button column, the viewer buttons (help calls the override,
// pick and view switch the mode) and the decoration switch.
// GoogleTest before the X headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "XtTestSupport.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/viewers/SoXtWalkViewer.h>

#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoSeparator.h>

#include <Xm/PushBG.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <memory>
#include <vector>

namespace {

// A walk viewer whose help card is overridden, as the GIS viewer does it.
class HelpCountingViewer : public SoXtWalkViewer {
public:
    // With FALSE for buildInsideParent the viewer gets its own shell. BUILD_ALL asks for both the
    // decoration and the popup menu, which the tests below use.
    explicit HelpCountingViewer(Widget parent)
        : SoXtWalkViewer(parent, "helpViewer", FALSE, SoXtFullViewer::BUILD_ALL,
                         SoXtViewer::BROWSER)
    {
    }
    // Counting calls instead of opening a card lets the help test expect exactly one call per
    // click.
    void openViewerHelpCard() override { ++helpCalls; }
    int helpCalls = 0;
};

// XmNy is read into a Position, which is the type of that resource, and is relative to the
// widget's parent.
Position yOf(Widget w)
{
    Position y = 0;
    XtVaGetValues(w, XmNy, &y, NULL);
    return y;
}

// A press and a release are sent at the widget's centre, for example at 20,15 for a 40 by 30
// button. The release carries Button1Mask because button 1 is still held when it is released.
void click(Widget w)
{
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, NULL);
    xttest::sendButton(w, 1, true, width / 2, height / 2);
    xttest::sendButton(w, 1, false, width / 2, height / 2, Button1Mask);
}

class FullViewerTest : public ::testing::Test {
protected:
    // The scene is referenced here so it outlives the viewer; TearDown destroys the viewer first
    // and only then drops this reference.
    void SetUp() override
    {
        ASSERT_NE(xttest::topLevel(), nullptr);
        scene = new SoSeparator;
        scene->ref();
        scene->addChild(new SoCube);
        viewer.reset(new HelpCountingViewer(xttest::topLevel()));
        viewer->setSceneGraph(scene);
    }
    void TearDown() override
    {
        viewer.reset();
        scene->unref();
        xttest::settle();
    }
    void showViewer()
    {
        viewer->show();
        // Both visibility and readiness come from the event loop, so the helper waits for them
        // together.
        ASSERT_TRUE(xttest::runUntil([this] { return viewer->isVisible() && viewer->isReady(); }));
    }
    // Each gadget is created unmanaged in the column; adding it to the viewer is expected to
    // manage it. The label string is freed because the gadget keeps its own copy.
    Widget gadget(const char *letter)
    {
        XmString label = XmStringCreateLocalized(const_cast<char *>(letter));
        Widget w = XtVaCreateWidget(letter, xmPushButtonGadgetClass,
                                    viewer->getAppPushButtonParent(), XmNlabelString, label, NULL);
        XmStringFree(label);
        return w;
    }

    SoSeparator *scene = NULL;
    std::unique_ptr<HelpCountingViewer> viewer;
};

} // namespace

TEST_F(FullViewerTest, AppPushButtonsAppearInTheOrderAdded)
{
    ASSERT_NE(viewer->getAppPushButtonParent(), nullptr);
    // Five buttons are added in order, so each index reported by findAppPushButton matches its
    // position in this array, and each button lies lower than the one before it.
    const char *letters[] = {"L", "W", "A", "V", "I"};
    std::vector<Widget> buttons;
    for (const char *letter : letters) {
        buttons.push_back(gadget(letter));
        viewer->addAppPushButton(buttons.back());
    }
    showViewer();
    EXPECT_EQ(viewer->lengthAppPushButton(), 5);
    for (size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_TRUE(XtIsManaged(buttons[i]));
        EXPECT_EQ(viewer->findAppPushButton(buttons[i]), int(i));
        if (i > 0) {
            EXPECT_GT(yOf(buttons[i]), yOf(buttons[i - 1])) << letters[i];
        }
    }
    // The column lies left of the drawing area.
    Position columnX = 0, glX = 0;
    XtVaGetValues(viewer->getAppPushButtonParent(), XmNx, &columnX, NULL);
    XtVaGetValues(viewer->getRenderAreaWidget(), XmNx, &glX, NULL);
    EXPECT_LT(columnX, glX);

    // Inserted at the front, a button goes to the top.
    Widget first = gadget("F");
    // Inserting at index 0 moves the others down; settle lets the column lay itself out again
    // before the y positions are compared.
    viewer->insertAppPushButton(first, 0);
    xttest::settle();
    EXPECT_EQ(viewer->findAppPushButton(first), 0);
    EXPECT_LT(yOf(first), yOf(buttons[0]));
    // Removing the inserted button brings the count back to five and unmanages it.
    viewer->removeAppPushButton(first);
    EXPECT_EQ(viewer->lengthAppPushButton(), 5);
    EXPECT_FALSE(XtIsManaged(first));
}

TEST_F(FullViewerTest, HelpButtonCallsTheOverride)
{
    showViewer();
    Widget help = viewer->getViewerButton(SoXtFullViewer::HELP_BUTTON);
    ASSERT_NE(help, nullptr);
    click(help);
    EXPECT_TRUE(xttest::runUntil([this] { return viewer->helpCalls == 1; }));
}

TEST_F(FullViewerTest, PickAndViewButtonsSwitchTheViewingMode)
{
    showViewer();
    // A newly shown viewer starts in viewing mode; the pick button leaves it and the view button
    // returns to it.
    EXPECT_TRUE(viewer->isViewing());
    click(viewer->getViewerButton(SoXtFullViewer::PICK_BUTTON));
    EXPECT_TRUE(xttest::runUntil([this] { return !viewer->isViewing(); }));
    click(viewer->getViewerButton(SoXtFullViewer::VIEW_BUTTON));
    EXPECT_TRUE(xttest::runUntil([this] { return viewer->isViewing() == TRUE; }));
}

TEST_F(FullViewerTest, HomeAndViewAllButtonsMoveTheCamera)
{
    showViewer();
    SoCamera *camera = viewer->getCamera();
    ASSERT_NE(camera, nullptr);
    // The camera position right after showing is the one the home button is expected to restore.
    const SbVec3f home = camera->position.getValue();
    camera->position.setValue(50.0f, 50.0f, 50.0f);
    click(viewer->getViewerButton(SoXtFullViewer::HOME_BUTTON));
    EXPECT_TRUE(xttest::runUntil([&] { return camera->position.getValue() == home; }));

    // The camera is placed far out on z; view all has to bring it closer than 100 to frame the
    // cube.
    camera->position.setValue(0.0f, 0.0f, 500.0f);
    click(viewer->getViewerButton(SoXtFullViewer::VIEW_ALL_BUTTON));
    EXPECT_TRUE(xttest::runUntil([&] { return camera->position.getValue()[2] < 100.0f; }));
}

TEST_F(FullViewerTest, DecorationCanBeHidden)
{
    showViewer();
    EXPECT_TRUE(viewer->isDecoration());
    EXPECT_TRUE(XtIsManaged(viewer->getAppPushButtonParent()));
    // Turning the decoration off unmanages the button column at once, without waiting on the event
    // loop.
    viewer->setDecoration(FALSE);
    EXPECT_FALSE(viewer->isDecoration());
    EXPECT_FALSE(XtIsManaged(viewer->getAppPushButtonParent()));
    viewer->setDecoration(TRUE);
    EXPECT_TRUE(XtIsManaged(viewer->getAppPushButtonParent()));
}

TEST_F(FullViewerTest, TitleAndIconTitleGoToTheShell)
{
    // No show is needed here, because the shell widget exists from construction.
    viewer->setTitle("GIS Master Browser");
    viewer->setIconTitle("Master Browser");
    char *title = NULL;
    char *icon = NULL;
    XtVaGetValues(viewer->getShellWidget(), XmNtitle, &title, XmNiconName, &icon, NULL);
    EXPECT_STREQ(title, "GIS Master Browser");
    EXPECT_STREQ(icon, "Master Browser");
    EXPECT_STREQ(viewer->getTitle(), "GIS Master Browser");
}

TEST_F(FullViewerTest, ShowAndHideChangeVisibility)
{
    EXPECT_FALSE(viewer->isVisible());
    showViewer();
    EXPECT_TRUE(viewer->isVisible());
    viewer->hide();
    EXPECT_TRUE(xttest::runUntil([this] { return !viewer->isVisible(); }));
}

TEST_F(FullViewerTest, PopupMenuShowsTheModesAndItsEntriesSwitchThem)
{
    showViewer();
    Widget gl = viewer->getRenderAreaWidget();
    // The leading * lets XtNameToWidget find the menu at any depth below the drawing area.
    Widget viewing = XtNameToWidget(gl, "*viewerMenu.viewing");
    Widget headlight = XtNameToWidget(gl, "*viewerMenu.headlight");
    ASSERT_NE(viewing, nullptr);
    ASSERT_NE(headlight, nullptr);
    Widget menu = XtParent(viewing);

    // Posting the menu shows each toggle in the viewer's current state.
    viewer->setHeadlight(FALSE);
    // A button 3 press posts the popup menu, which sets each toggle from the viewer's state when
    // it appears.
    xttest::sendButton(gl, 3, true, 20, 20);
    EXPECT_TRUE(xttest::runUntil([&] {
        return XmToggleButtonGetState(viewing) == True &&
               XmToggleButtonGetState(headlight) == False;
    }));
    // The menu is closed by unmanaging it, without choosing any entry.
    XtUnmanageChild(menu);

    // Calling the callbacks directly runs each entry's handler without the menu being posted: the
    // headlight goes from off to on, and the viewing entry switches to pick mode.
    XtCallCallbacks(headlight, XmNvalueChangedCallback, NULL);
    EXPECT_TRUE(viewer->isHeadlight());
    // The entry and the column's pick button are two ways to the same mode.
    XtCallCallbacks(viewing, XmNvalueChangedCallback, NULL);
    EXPECT_FALSE(viewer->isViewing());
    EXPECT_EQ(XmToggleButtonGetState(viewer->getViewerButton(SoXtFullViewer::PICK_BUTTON)), True);
    EXPECT_EQ(XmToggleButtonGetState(viewer->getViewerButton(SoXtFullViewer::VIEW_BUTTON)), False);

    // The second post must show viewing off, because pick mode is now the current mode.
    viewer->setHeadlight(FALSE);
    xttest::sendButton(gl, 3, true, 20, 20);
    EXPECT_TRUE(xttest::runUntil([&] { return XmToggleButtonGetState(viewing) == False; }));
    XtUnmanageChild(menu);
}
