// SoXtComponent as the dialogs of the viewer use it: a component that builds its own Motif
// dialog inside the viewer's shell, shows and hides it, and destroys it with the component.
// GoogleTest before the X headers: X11 defines macros (None, Bool) that clash with it.
#include <gtest/gtest.h>

#include "XtTestSupport.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/Xt/SoXtComponent.h>

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include <memory>

namespace {

// The list-dialog pattern of Parts 6.3, 7.5 and 8.1: dialog shell, bulletin board, list.
class ListDialog : public SoXtComponent {
public:
    // The component builds its own dialog shell under the given parent and makes the bulletin
    // board its base widget. getWidget therefore returns the board, while getShellWidget returns
    // the dialog shell, as the first test checks.
    ListDialog(Widget parent, const char *name, int buildInsideParent)
        : SoXtComponent(parent, name, buildInsideParent)
    {
        // The shell is created first, because the board and the list are created as its
        // descendants.
        shell = XmCreateDialogShell(parent, const_cast<char *>("LayerList"), NULL, 0);
        Arg args[2];
        // Motif does not centre the board over its parent, and the shell gets no resize
        // decoration.
        XtSetArg(args[0], XmNdefaultPosition, False);
        XtSetArg(args[1], XmNnoResize, True);
        board = XmCreateBulletinBoard(shell, const_cast<char *>("BBoard"), args, 2);
        // The list gets a single placeholder item; the XmString is freed right after creation,
        // since the Motif list keeps its own copy of its items.
        XmString item = XmStringCreateLocalized(const_cast<char *>("(none)"));
        list = XtVaCreateManagedWidget("LayerList", xmListWidgetClass, board, XmNitems, &item,
                                       XmNitemCount, 1, XmNvisibleItemCount, 1, NULL);
        XmStringFree(item);
        // Registering the board is what lets SoXtComponent::getComponent map the board back to
        // this object.
        setBaseWidget(board);
    }
    // Destroying the shell also destroys the board and the list beneath it.
    ~ListDialog() override { XtDestroyWidget(shell); }
    // show manages the board before popping up the shell, and XtGrabNone leaves other windows
    // taking input.
    void show() override
    {
        XtManageChild(board);
        XtPopup(shell, XtGrabNone);
    }
    void hide() override
    {
        XtUnmanageChild(board);
        XtPopdown(shell);
    }
    Widget shell;
    Widget board;
    Widget list;
};

// The prompt-dialog pattern of the location dialog: the Motif dialog is the base widget.
class PromptDialog : public SoXtComponent {
public:
    // A parent is given and the component is built inside it, and the Motif dialog itself becomes
    // the base widget.
    explicit PromptDialog(Widget parent) : SoXtComponent(parent, NULL, TRUE)
    {
        dialog = XmCreatePromptDialog(parent, const_cast<char *>("OpenLocation"), NULL, 0);
        // The help button of the prompt dialog is hidden.
        XtUnmanageChild(XmSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
        setBaseWidget(dialog);
        // The second test expects the shell's icon name to be empty or unset after this call.
        setIconTitle("");
    }
    ~PromptDialog() override { XtDestroyWidget(dialog); }
    Widget dialog;
};

// The widget counts as mapped only if it is realized and its window is viewable; IsViewable also
// requires every ancestor window to be mapped.
bool mapped(Widget w)
{
    XWindowAttributes a;
    return XtIsRealized(w) && XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) &&
           a.map_state == IsViewable;
}

} // namespace

TEST(ComponentTest, ListDialogShowsHidesAndIsDestroyedWithTheComponent)
{
    Widget top = xttest::topLevel();
    ASSERT_NE(top, nullptr);
    auto dialog = std::make_unique<ListDialog>(top, nullptr, TRUE);
    EXPECT_EQ(dialog->getParentWidget(), top);
    EXPECT_FALSE(dialog->isTopLevelShell());
    EXPECT_EQ(dialog->getWidget(), dialog->board);
    EXPECT_EQ(SoXtComponent::getComponent(dialog->board), dialog.get());
    EXPECT_EQ(dialog->getShellWidget(), dialog->shell);
    EXPECT_FALSE(dialog->isVisible());

    dialog->show();
    // Visibility changes arrive through X events, so the check waits on the event loop instead of
    // testing right after show.
    EXPECT_TRUE(xttest::runUntil([&] { return dialog->isVisible() == TRUE; }));
    EXPECT_TRUE(mapped(dialog->shell));
    dialog->hide();
    EXPECT_TRUE(xttest::runUntil([&] { return !dialog->isVisible(); }));

    // The flag is set from the shell's destroy callback; the captureless lambda converts to an Xt
    // callback pointer.
    bool destroyed = false;
    XtAddCallback(
        dialog->shell, XmNdestroyCallback,
        [](Widget, XtPointer data, XtPointer) { *static_cast<bool *>(data) = true; }, &destroyed);
    // The board is kept before the reset, because the component and its members are gone
    // afterwards.
    Widget board = dialog->board;
    dialog.reset();
    xttest::settle();
    EXPECT_TRUE(destroyed);
    // Once the widgets are destroyed, the board no longer maps to any component.
    EXPECT_EQ(SoXtComponent::getComponent(board), nullptr);
}

// PromptDialog does not override show or hide, so the default SoXtComponent implementations are
// tested on a Motif dialog used as the base widget.
TEST(ComponentTest, PromptDialogAsBaseWidgetIsShownByTheDefaultShow)
{
    Widget top = xttest::topLevel();
    ASSERT_NE(top, nullptr);
    auto dialog = std::make_unique<PromptDialog>(top);
    dialog->show();
    EXPECT_TRUE(xttest::runUntil([&] { return dialog->isVisible() == TRUE; }));
    char *icon = NULL;
    XtVaGetValues(dialog->getShellWidget(), XmNiconName, &icon, NULL);
    EXPECT_TRUE(icon == nullptr || icon[0] == '\0') << icon;
    dialog->hide();
    EXPECT_TRUE(xttest::runUntil([&] { return !dialog->isVisible(); }));
    dialog.reset();
    xttest::settle();
}

// With a NULL parent, the component creates a top-level shell of its own, and that shell is also
// its parent widget.
TEST(ComponentTest, ComponentWithoutParentGetsItsOwnShellAndTitle)
{
    ASSERT_NE(xttest::topLevel(), nullptr);
    struct Plain : SoXtComponent {
        Plain() : SoXtComponent(NULL, "plain", TRUE)
        {
            // The board is created under getParentWidget, which here is the component's own shell.
            setBaseWidget(
                XmCreateBulletinBoard(getParentWidget(), const_cast<char *>("board"), NULL, 0));
        }
    } plain;
    EXPECT_TRUE(plain.isTopLevelShell());
    EXPECT_EQ(plain.getShellWidget(), plain.getParentWidget());
    plain.setTitle("Plain Window");
    char *title = NULL;
    XtVaGetValues(plain.getShellWidget(), XmNtitle, &title, NULL);
    EXPECT_STREQ(title, "Plain Window");
    plain.setSize(SbVec2s(120, 80));
    plain.show();
    EXPECT_TRUE(xttest::runUntil([&] { return plain.isVisible() == TRUE; }));
    // The size set before show is still reported once the window is visible.
    EXPECT_EQ(plain.getSize(), SbVec2s(120, 80));
}
