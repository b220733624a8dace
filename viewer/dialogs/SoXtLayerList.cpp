// The texture layer dialog.
#include "viewer/dialogs/SoXtLayerList.h"

#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/ListDialog.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Gap between the dialog and the viewer window, in pixels.
constexpr int dFrameWidth = 15;
} // namespace

SoXtLayerList::SoXtLayerList(const std::vector<std::string> &names, SoXtWebViewer *v, Widget parent,
                             const char *name, int buildInsideParent)
    : SoXtComponent(parent, name, buildInsideParent != 0), viewer(v)
{
    const listdialog::Widgets w =
        listdialog::build(parent, "LayerList", "LayerList", names, false, mapCB, selectedCB, this);
    shell = w.shell;
    board = w.board;
    list = w.list;
    setBaseWidget(board);
}

SoXtLayerList::~SoXtLayerList()
{
    if (shell != nullptr)
        XtDestroyWidget(shell);
}

void SoXtLayerList::show()
{
    XtManageChild(board);
    XtPopup(shell, XtGrabNone);
}

void SoXtLayerList::hide()
{
    XtUnmanageChild(board);
    XtPopdown(shell);
}

void SoXtLayerList::mapCB(Widget w, XtPointer parentData, XtPointer)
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

void SoXtLayerList::selectedCB(Widget, XtPointer data, XtPointer callData)
{
    SoXtLayerList *self = static_cast<SoXtLayerList *>(data);
    const XmListCallbackStruct *cbs = static_cast<XmListCallbackStruct *>(callData);
    self->hide();
    self->viewer->switchLayerTo(cbs->item_position - 1);
}
