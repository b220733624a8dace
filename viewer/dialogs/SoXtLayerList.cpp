// The texture layer dialog.
#include "viewer/dialogs/SoXtLayerList.h"

#include "viewer/SoXtWebViewer.h"

#include <Xm/List.h>
#include <Xm/Xm.h>

SoXtLayerList::SoXtLayerList(const std::vector<std::string> &names, SoXtWebViewer *v, Widget parent,
                             const char *name, int buildInsideParent)
    : SoXtListDialog(names, v, parent, name, buildInsideParent, "LayerList", "LayerList", false,
                     selectedCB)
{
}

void SoXtLayerList::selectedCB(Widget, XtPointer data, XtPointer callData)
{
    // The base constructor registered this as an SoXtListDialog pointer, so the cast goes through
    // that type.
    auto *self = static_cast<SoXtLayerList *>(static_cast<SoXtListDialog *>(data));
    const XmListCallbackStruct *cbs = static_cast<XmListCallbackStruct *>(callData);
    self->hide();
    // item_position counts from 1, so the first entry switches to layer 0.
    self->viewer->switchLayerTo(cbs->item_position - 1);
}
