// The widgets the viewer's list dialogs share: a dialog shell holding a bulletin board with a
// list of names, chosen by double click.
#pragma once

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

#include <string>
#include <vector>

namespace listdialog {

// Gap between a list dialog and the viewer window, in pixels.
constexpr int frameGap = 15;

// Map callback of a list dialog's board (client data: the viewer's parent widget): puts the
// dialog shell to the left of the parent, top edges level.
inline void placeLeftOfParent(Widget board, XtPointer parentData)
{
    Widget parent = static_cast<Widget>(parentData);
    Widget dialogShell = XtParent(board);
    Position x = 0, y = 0;
    Dimension width = 0;
    XtVaGetValues(parent, XmNx, &x, XmNy, &y, nullptr);
    XtVaGetValues(dialogShell, XmNwidth, &width, nullptr);
    XtVaSetValues(dialogShell, XmNx, static_cast<Position>(x - width - frameGap), XmNy, y, nullptr);
}

struct Widgets {
    Widget shell = nullptr;
    Widget board = nullptr;
    Widget list = nullptr;
};

// Builds the shell (resizable by its child when shellResizes), the board, whose map callback
// mapCB gets parent as client data, and the managed list of names, whose default action calls
// selectedCB with selectedData. The board is left unmanaged: managing it shows the dialog.
inline Widgets build(Widget parent, const char *shellName, const char *listName,
                     const std::vector<std::string> &names, bool shellResizes, XtCallbackProc mapCB,
                     XtCallbackProc selectedCB, XtPointer selectedData)
{
    std::vector<XmString> items;
    items.reserve(names.size());
    for (const std::string &name : names)
        items.push_back(XmStringCreateLocalized(const_cast<char *>(name.c_str())));
    const int count = static_cast<int>(items.size());

    Widgets w;
    Arg args[3];
    int n = 0;
    if (shellResizes) {
        XtSetArg(args[n], XmNallowShellResize, True);
        ++n;
    }
    w.shell = XmCreateDialogShell(parent, const_cast<char *>(shellName), args, n);
    n = 0;
    XtSetArg(args[n], XmNdefaultPosition, False);
    ++n;
    XtSetArg(args[n], XmNnoResize, True);
    ++n;
    w.board = XmCreateBulletinBoard(w.shell, const_cast<char *>("BBoard"), args, n);
    XtAddCallback(w.board, XmNmapCallback, mapCB, parent);

    n = 0;
    XtSetArg(args[n], XmNitems, items.data());
    ++n;
    XtSetArg(args[n], XmNitemCount, count);
    ++n;
    // Motif refuses a visible count of 0.
    XtSetArg(args[n], XmNvisibleItemCount, count > 0 ? count : 1);
    ++n;
    w.list = XmCreateList(w.board, const_cast<char *>(listName), args, n);
    XtManageChild(w.list);
    XtAddCallback(w.list, XmNdefaultActionCallback, selectedCB, selectedData);

    for (XmString s : items)
        XmStringFree(s);
    return w;
}

} // namespace listdialog
