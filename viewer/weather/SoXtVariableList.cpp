// The weather variable dialogs of a master viewer.
#include "viewer/weather/SoXtVariableList.h"

#include "viewer/SoXtWebViewer.h"

#include <Xm/List.h>
#include <Xm/Xm.h>

namespace {
// Level of the isosurfaces of variables without a fixed level of their own.
constexpr float defaultIsoLevel = 0.1f;
} // namespace

SoXtVariableList::SoXtVariableList(const std::vector<std::string> &names, SoXtWebViewer *v,
                                   Widget parent, const char *name, int buildInsideParent)
    : SoXtListDialog(names, v, parent, name, buildInsideParent, "VariableList", "VariableList",
                     false, selectedCB)
{
}

void SoXtVariableList::selectedCB(Widget, XtPointer data, XtPointer callData)
{
    auto *self = static_cast<SoXtVariableList *>(static_cast<SoXtListDialog *>(data));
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
