// The feature query results dialog.
#include "viewer/dialogs/SoXtDBInfoList.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Gap between the viewer window and the dialog, in pixels.
constexpr int dFrameWidth = 40;
} // namespace

// Builds a resizable dialog shell, a bulletin board whose title shows in the shell's frame, and a
// scrolled list of the lines; the board stays unmanaged until show().
SoXtDBInfoList::SoXtDBInfoList(const std::vector<std::string> &lines, SoXtWebViewer *v,
                               Widget parent, const char *name, int buildInsideParent)
    : SoXtComponent(parent, name, buildInsideParent != 0), viewer(v)
{
    // Motif copies the items into the list, so these XmStrings are freed once the list exists.
    std::vector<XmString> items;
    items.reserve(lines.size());
    for (const std::string &l : lines)
        items.push_back(XmStringCreateLocalized(const_cast<char *>(l.c_str())));

    Arg args[4];
    int n = 0;
    XtSetArg(args[n], XmNallowShellResize, True);
    ++n;
    shell = XmCreateDialogShell(parent, const_cast<char *>("dbInfoList"), args, n);

    XmString title = XmStringCreateLocalized(const_cast<char *>("Database Info List"));
    n = 0;
    XtSetArg(args[n], XmNdefaultPosition, False);
    ++n;
    XtSetArg(args[n], XmNnoResize, True);
    ++n;
    XtSetArg(args[n], XmNdialogTitle, title);
    ++n;
    board = XmCreateBulletinBoard(shell, const_cast<char *>("BBoard"), args, n);
    XmStringFree(title);
    XtAddCallback(board, XmNmapCallback, mapCB, parent);

    Dimension width = 0;
    XtVaGetValues(parent, XmNwidth, &width, nullptr);
    // Dimension is unsigned, so a parent 21 pixels wide or narrower gets width 1 instead of
    // wrapping; a width of 500 gives 479.
    const Dimension listWidth = width > 21 ? static_cast<Dimension>(width - 21) : 1;
    n = 0;
    // Four rows show at once, and the scrolled list scrolls through the rest.
    XtSetArg(args[n], XmNvisibleItemCount, 4);
    ++n;
    XtSetArg(args[n], XmNitems, items.data());
    ++n;
    XtSetArg(args[n], XmNitemCount, static_cast<int>(items.size()));
    ++n;
    XtSetArg(args[n], XmNwidth, listWidth);
    ++n;
    list = XmCreateScrolledList(board, const_cast<char *>("DBInfoList"), args, n);
    XtManageChild(list);
    // Passing this as client data lets the static selectedCB reach the dialog.
    XtAddCallback(list, XmNdefaultActionCallback, selectedCB, this);

    for (XmString s : items)
        XmStringFree(s);
    setBaseWidget(board);
}

// Destroying the shell destroys the board and the list inside it.
SoXtDBInfoList::~SoXtDBInfoList()
{
    if (shell != nullptr)
        XtDestroyWidget(shell);
}

void SoXtDBInfoList::show()
{
    XtManageChild(board);
    XtPopup(shell, XtGrabNone);
}

void SoXtDBInfoList::hide()
{
    XtUnmanageChild(board);
    XtPopdown(shell);
}

void SoXtDBInfoList::mapCB(Widget w, XtPointer parentData, XtPointer)
{
    Widget parent = static_cast<Widget>(parentData);
    Position x = 0, y = 0;
    Dimension width = 0, height = 0;
    XtVaGetValues(parent, XmNx, &x, XmNy, &y, XmNwidth, &width, XmNheight, &height, nullptr);
    // Keeps the parent's x and sets y to the parent's bottom edge plus 40: a parent at y 100 that
    // is 600 high puts w at y 740.
    XtVaSetValues(w, XmNx, x, XmNy, static_cast<Position>(y + height + dFrameWidth), nullptr);
}

void SoXtDBInfoList::selectedCB(Widget, XtPointer data, XtPointer)
{
    static_cast<SoXtDBInfoList *>(data)->hide();
}
