/*
 * Builds the widgets that every list dialog shares, and shows, hides and places them. The
 * constructor creates a dialog shell, an unmanaged bulletin board and a managed list whose default
 * action goes to the subclass's callback, with this dialog as client data. show() manages the
 * board and pops up the shell without a grab, which maps the board and so runs mapCB, which moves
 * the shell to the left of the viewer's parent widget. hide() undoes both steps.
 */
#include "viewer/dialogs/SoXtListDialog.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Gap between a list dialog and the viewer window, in pixels.
constexpr int frameGap = 15;
} // namespace

SoXtListDialog::SoXtListDialog(const std::vector<std::string> &names, SoXtWebViewer *v,
                               Widget parent, const char *name, int buildInsideParent,
                               const char *shellName, const char *listName, bool shellResizes,
                               XtCallbackProc selectedCB)
    : SoXtComponent(parent, name, buildInsideParent != 0), viewer(v)
{
    std::vector<XmString> items;
    items.reserve(names.size());
    // The items are converted here and freed after the list is created, because Motif keeps its
    // own copies.
    for (const std::string &entry : names)
        items.push_back(XmStringCreateLocalized(const_cast<char *>(entry.c_str())));
    const int count = static_cast<int>(items.size());

    Arg args[3];
    int n = 0;
    if (shellResizes) {
        XtSetArg(args[n], XmNallowShellResize, True);
        ++n;
    }
    shell = XmCreateDialogShell(parent, const_cast<char *>(shellName), args, n);
    n = 0;
    XtSetArg(args[n], XmNdefaultPosition, False);
    ++n;
    XtSetArg(args[n], XmNnoResize, True);
    ++n;
    board = XmCreateBulletinBoard(shell, const_cast<char *>("BBoard"), args, n);
    XtAddCallback(board, XmNmapCallback, mapCB, parent);

    n = 0;
    XtSetArg(args[n], XmNitems, items.data());
    ++n;
    XtSetArg(args[n], XmNitemCount, count);
    ++n;
    // Motif refuses a visible count of 0.
    XtSetArg(args[n], XmNvisibleItemCount, count > 0 ? count : 1);
    ++n;
    list = XmCreateList(board, const_cast<char *>(listName), args, n);
    XtManageChild(list);
    XtAddCallback(list, XmNdefaultActionCallback, selectedCB, this);

    for (XmString s : items)
        XmStringFree(s);
    setBaseWidget(board);
}

// Destroying the shell also destroys the board and the list inside it.
SoXtListDialog::~SoXtListDialog()
{
    if (shell != nullptr)
        XtDestroyWidget(shell);
}

void SoXtListDialog::show()
{
    XtManageChild(board);
    XtPopup(shell, XtGrabNone);
}

void SoXtListDialog::hide()
{
    XtUnmanageChild(board);
    XtPopdown(shell);
}

void SoXtListDialog::mapCB(Widget board, XtPointer parentData, XtPointer)
{
    Widget parent = static_cast<Widget>(parentData);
    Widget dialogShell = XtParent(board);
    Position x = 0, y = 0;
    Dimension width = 0;
    XtVaGetValues(parent, XmNx, &x, XmNy, &y, nullptr);
    // The board fills its dialog shell, whose own width may still be the old one while the
    // board is being mapped.
    XtVaGetValues(board, XmNwidth, &width, nullptr);
    // The shell's right edge ends frameGap pixels to the left of the parent: a parent at x 800 and
    // a board 200 wide give x 585.
    XtVaSetValues(dialogShell, XmNx, static_cast<Position>(x - width - frameGap), XmNy, y, nullptr);
}
