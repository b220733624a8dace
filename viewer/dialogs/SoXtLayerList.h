// Dialog listing the texture layers of the scene; choosing one switches the terrain's layer.
#pragma once

#include "viewer/dialogs/SoXtListDialog.h"

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtLayerList : public SoXtListDialog {
public:
    // One list entry per name; the dialog sits to the left of parent when it is shown.
    SoXtLayerList(const std::vector<std::string> &names, SoXtWebViewer *viewer, Widget parent,
                  const char *name, int buildInsideParent);

    // Default action (double click, Return): hides the dialog and switches to the chosen layer.
    static void selectedCB(Widget w, XtPointer list, XtPointer callData);
};
