// The moving-object list dialog.
#include "viewer/objects/SoXtMovoList.h"

#include "viewer/SoXtWebViewer.h"

#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Copies a Motif string into a std::string and frees Motif's text; a failed unparse gives "".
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
    : SoXtListDialog(names, v, parent, name, buildInsideParent, "Follow", "MovoList", true,
                     selectedCB)
{
}

void SoXtMovoList::addName(const std::string &name)
{
    XmString s = XmStringCreateLocalized(const_cast<char *>(name.c_str()));
    // Position 0 makes Motif add the item as the last one.
    XmListAddItemUnselected(list, s, 0);
    XmStringFree(s);
    showAllItems();
}

void SoXtMovoList::reset()
{
    XmListDeleteAllItems(list);
    // "(none)" is an ordinary entry: choosing it passes that text to followMovo().
    addName("(none)");
}

std::vector<std::string> SoXtMovoList::names() const
{
    XmStringTable items = nullptr;
    int count = 0;
    // The item table belongs to the widget and is read here without being freed; textOf() copies
    // each entry.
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
    // At least one row stays visible even when the list is empty.
    XtVaSetValues(list, XmNvisibleItemCount, count > 0 ? count : 1, nullptr);
}

void SoXtMovoList::selectedCB(Widget, XtPointer data, XtPointer callData)
{
    // The callback data is taken as the dialog base pointer and cast down to this class.
    auto *self = static_cast<SoXtMovoList *>(static_cast<SoXtListDialog *>(data));
    const XmListCallbackStruct *cbs = static_cast<XmListCallbackStruct *>(callData);
    // The dialog is hidden before the camera starts following the chosen name.
    self->hide();
    const std::string text = textOf(cbs->item);
    self->viewer->followMovo(text);
}
