// Dialog listing the moving objects by name; choosing one makes the camera follow it.
#pragma once

#include "viewer/dialogs/SoXtListDialog.h"

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtMovoList : public SoXtListDialog {
public:
    // One list entry per name; the dialog sits to the left of parent when it is shown.
    SoXtMovoList(const std::vector<std::string> &names, SoXtWebViewer *viewer, Widget parent,
                 const char *name, int buildInsideParent);

    // Appends name, unselected, and makes every entry visible.
    void addName(const std::string &name);
    // Back to the single entry "(none)".
    void reset();
    // The entries, in list order.
    std::vector<std::string> names() const;

    // Default action (double click, Return): hides the dialog and follows the chosen object.
    static void selectedCB(Widget w, XtPointer list, XtPointer callData);

private:
    void showAllItems();
};
