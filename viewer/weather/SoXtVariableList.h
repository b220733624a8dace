// Dialogs listing the weather file's variables: choosing one shows its slice or isosurfaces.
#pragma once

#include <Inventor/Xt/SoXtComponent.h>

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtVariableList : public SoXtComponent {
public:
    // One list entry per name ("(none)" first); the dialog sits to the left of parent when it is
    // shown.
    SoXtVariableList(const std::vector<std::string> &names, SoXtWebViewer *viewer, Widget parent,
                     const char *name, int buildInsideParent);
    ~SoXtVariableList() override;

    // Pops the dialog up without a grab.
    void show() override;
    void hide() override;

    // What choosing entry index does: -1 for "(none)", 0 for the first variable.
    virtual void performAction(SoXtVariableList *list, int index) = 0;

    // Map callback: places the dialog left of the parent window, top-aligned.
    static void mapCB(Widget w, XtPointer parent, XtPointer callData);
    // Default action (double click, Return): hides the dialog and acts on the chosen entry.
    static void selectedCB(Widget w, XtPointer list, XtPointer callData);

    Widget board = nullptr;
    Widget list = nullptr;
    SoXtWebViewer *viewer;

private:
    Widget shell = nullptr;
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
