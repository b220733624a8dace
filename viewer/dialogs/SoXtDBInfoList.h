// Dialog listing the answers of a feature query, one line each, below the viewer window.
#pragma once

#include <Inventor/Xt/SoXtComponent.h>

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtDBInfoList : public SoXtComponent {
public:
    SoXtDBInfoList(const std::vector<std::string> &lines, SoXtWebViewer *viewer, Widget parent,
                   const char *name, int buildInsideParent);
    ~SoXtDBInfoList() override;

    void show() override;
    void hide() override;

    // Map callback: places the dialog below the parent window.
    static void mapCB(Widget w, XtPointer parent, XtPointer callData);
    // Default action: hides the dialog.
    static void selectedCB(Widget w, XtPointer list, XtPointer callData);

    Widget board = nullptr;
    Widget list = nullptr; // the scrolled list receiving the answer lines
    SoXtWebViewer *viewer;

private:
    Widget shell = nullptr;
};
