// The weather variable dialogs of a master viewer.
#include "viewer/weather/SoXtVariableList.h"

#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/ListDialog.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Level of the isosurfaces of variables without a fixed level of their own.
constexpr float defaultIsoLevel = 0.1f;
} // namespace

SoXtVariableList::SoXtVariableList(const std::vector<std::string> &names, SoXtWebViewer *v,
                                   Widget parent, const char *name, int buildInsideParent)
    : SoXtComponent(parent, name, buildInsideParent != 0), viewer(v)
{
    const listdialog::Widgets w = listdialog::build(parent, "VariableList", "VariableList", names,
                                                    false, mapCB, selectedCB, this);
    shell = w.shell;
    board = w.board;
    list = w.list;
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
    listdialog::placeLeftOfParent(w, parentData);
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
