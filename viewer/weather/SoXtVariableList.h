// Dialogs listing the weather file's variables: choosing one shows its slice or isosurfaces.
#pragma once

#include "viewer/dialogs/SoXtListDialog.h"

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtVariableList : public SoXtListDialog {
public:
    // One list entry per name ("(none)" first); the dialog sits to the left of parent when it is
    // shown.
    SoXtVariableList(const std::vector<std::string> &names, SoXtWebViewer *viewer, Widget parent,
                     const char *name, int buildInsideParent);

    // What choosing entry index does: -1 for "(none)", 0 for the first variable.
    virtual void performAction(SoXtVariableList *list, int index) = 0;

    // Default action (double click, Return): hides the dialog and acts on the chosen entry.
    static void selectedCB(Widget w, XtPointer list, XtPointer callData);
};

// Chooses the variable of the horizontal slice.
class SoXtVariableListForSlices : public SoXtVariableList {
public:
    using SoXtVariableList::SoXtVariableList;
    void performAction(SoXtVariableList *list, int index) override;
};

// Chooses the variable whose isosurfaces are shown.
class SoXtVariableListForIsos : public SoXtVariableList {
public:
    using SoXtVariableList::SoXtVariableList;
    void performAction(SoXtVariableList *list, int index) override;
};
