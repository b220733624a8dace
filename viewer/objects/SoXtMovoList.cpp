// The moving-object list dialog.
#include "viewer/objects/SoXtMovoList.h"

#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/ListDialog.h"

#include <Xm/BulletinB.h>
#include <Xm/DialogS.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Gap between the dialog and the viewer window, in pixels.
constexpr int dFrameWidth = 15;

std::string textOf(XmString s)
{
    char *text = static_cast<char *>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
    std::string out = text != nullptr ? text : "";
    XtFree(text);
    return out;
}
} // namespace

SoXtMovoList::SoXtMovoList(const std::vector<std::string> &names, SoXtWebViewer *v, Widget parent,
                           const char *name, int buildInsideParent)
    : SoXtComponent(parent, name, buildInsideParent != 0), viewer(v)
{
    const listdialog::Widgets w =
        listdialog::build(parent, "Follow", "MovoList", names, true, mapCB, selectedCB, this);
    shell = w.shell;
    board = w.board;
    list = w.list;
    setBaseWidget(board);
}

SoXtMovoList::~SoXtMovoList()
{
    if (shell != nullptr)
        XtDestroyWidget(shell);
}

void SoXtMovoList::show()
{
    XtManageChild(board);
    XtPopup(shell, XtGrabNone);
}

void SoXtMovoList::hide()
{
    XtUnmanageChild(board);
    XtPopdown(shell);
}

void SoXtMovoList::addName(const std::string &name)
{
    XmString s = XmStringCreateLocalized(const_cast<char *>(name.c_str()));
    XmListAddItemUnselected(list, s, 0);
    XmStringFree(s);
    showAllItems();
}

void SoXtMovoList::reset()
{
    XmListDeleteAllItems(list);
    addName("(none)");
}

std::vector<std::string> SoXtMovoList::names() const
{
    XmStringTable items = nullptr;
    int count = 0;
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back(textOf(items[i]));
    return out;
}

void SoXtMovoList::showAllItems()
{
    int count = 0;
    XtVaGetValues(list, XmNitemCount, &count, nullptr);
    XtVaSetValues(list, XmNvisibleItemCount, count > 0 ? count : 1, nullptr);
}

void SoXtMovoList::mapCB(Widget w, XtPointer parentData, XtPointer)
{
    Widget parent = static_cast<Widget>(parentData);
    Position x = 0, y = 0;
    Dimension width = 0;
    XtVaGetValues(parent, XmNx, &x, XmNy, &y, nullptr);
    XtVaGetValues(w, XmNwidth, &width, nullptr);
    // The board fills its dialog shell: placing the shell places the dialog.
    XtVaSetValues(XtParent(w), XmNx, static_cast<Position>(x - width - dFrameWidth), XmNy, y,
                  nullptr);
}

void SoXtMovoList::selectedCB(Widget, XtPointer data, XtPointer callData)
{
    SoXtMovoList *self = static_cast<SoXtMovoList *>(data);
    const XmListCallbackStruct *cbs = static_cast<XmListCallbackStruct *>(callData);
    self->hide();
    const std::string text = textOf(cbs->item);
    self->viewer->followMovo(text);
}
