// The texture layer dialog.
#include "viewer/dialogs/SoXtLayerList.h"

#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/ListDialog.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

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
    listdialog::placeLeftOfParent(w, parentData);
}

void SoXtLayerList::selectedCB(Widget, XtPointer data, XtPointer callData)
{
    SoXtLayerList *self = static_cast<SoXtLayerList *>(data);
    const XmListCallbackStruct *cbs = static_cast<XmListCallbackStruct *>(callData);
    self->hide();
    self->viewer->switchLayerTo(cbs->item_position - 1);
}
