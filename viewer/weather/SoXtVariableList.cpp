// The weather variable dialogs of a master viewer.
#include "viewer/weather/SoXtVariableList.h"

#include "viewer/SoXtWebViewer.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Gap between the dialog and the viewer window, in pixels.
constexpr int dFrameWidth = 15;
// Level of the isosurfaces of variables without a fixed level of their own.
constexpr float defaultIsoLevel = 0.1f;
} // namespace

SoXtVariableList::SoXtVariableList(const std::vector<std::string> &names, SoXtWebViewer *v,
                                   Widget parent, const char *name, int buildInsideParent)
    : SoXtComponent(parent, name, buildInsideParent != 0), viewer(v)
{
    std::vector<XmString> items;
    items.reserve(names.size());
    for (const std::string &n : names)
        items.push_back(XmStringCreateLocalized(const_cast<char *>(n.c_str())));
    const int count = static_cast<int>(items.size());

    shell = XmCreateDialogShell(parent, const_cast<char *>("VariableList"), nullptr, 0);
    Arg args[3];
    int n = 0;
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
    XtSetArg(args[n], XmNvisibleItemCount, count > 0 ? count : 1);
    ++n;
    list = XmCreateList(board, const_cast<char *>("VariableList"), args, n);
    XtManageChild(list);
    XtAddCallback(list, XmNdefaultActionCallback, selectedCB, this);

    for (XmString s : items)
        XmStringFree(s);
    setBaseWidget(board);
}

SoXtVariableList::~SoXtVariableList()
{
    if (shell != nullptr)
        XtDestroyWidget(shell);
}

void SoXtVariableList::show()
{
    XtManageChild(board);
    XtPopup(shell, XtGrabNone);
}

void SoXtVariableList::hide()
{
    XtUnmanageChild(board);
    XtPopdown(shell);
}

void SoXtVariableList::mapCB(Widget w, XtPointer parentData, XtPointer)
{
    Widget parent = static_cast<Widget>(parentData);
    Widget dialogShell = XtParent(w);
    Position x = 0, y = 0;
    Dimension width = 0;
    XtVaGetValues(parent, XmNx, &x, XmNy, &y, nullptr);
    XtVaGetValues(dialogShell, XmNwidth, &width, nullptr);
    XtVaSetValues(dialogShell, XmNx, static_cast<Position>(x - width - dFrameWidth), XmNy, y,
                  nullptr);
}

void SoXtVariableList::selectedCB(Widget, XtPointer data, XtPointer callData)
{
    SoXtVariableList *self = static_cast<SoXtVariableList *>(data);
    const XmListCallbackStruct *cbs = static_cast<XmListCallbackStruct *>(callData);
    self->hide();
    self->performAction(self, cbs->item_position - 2);
}

void SoXtVariableListForSlices::performAction(SoXtVariableList *, int index)
{
    viewer->switchVariableTo(index);
}

void SoXtVariableListForIsos::performAction(SoXtVariableList *, int index)
{
    viewer->showIsosurface(index, defaultIsoLevel);
}
