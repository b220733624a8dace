// Dialog listing the texture layers of the scene; choosing one switches the terrain's layer.
#pragma once

#include <Inventor/Xt/SoXtComponent.h>

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtLayerList : public SoXtComponent {
public:
    // One list entry per name; the dialog sits to the left of parent when it is shown.
    SoXtLayerList(const std::vector<std::string> &names, SoXtWebViewer *viewer, Widget parent,
                  const char *name, int buildInsideParent);
    ~SoXtLayerList() override;

    // Pops the dialog up without a grab.
    void show() override;
    void hide() override;

    // Map callback: places the dialog left of the parent window, top-aligned.
    static void mapCB(Widget w, XtPointer parent, XtPointer callData);
    // Default action (double click, Return): hides the dialog and switches to the chosen layer.
    static void selectedCB(Widget w, XtPointer list, XtPointer callData);

    Widget board = nullptr;
    Widget list = nullptr;
    SoXtWebViewer *viewer;

private:
    Widget shell = nullptr;
};
