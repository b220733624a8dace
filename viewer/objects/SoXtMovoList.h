// Dialog listing the moving objects by name; choosing one makes the camera follow it.
#pragma once

#include <Inventor/Xt/SoXtComponent.h>

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtMovoList : public SoXtComponent {
public:
    // One list entry per name; the dialog sits to the left of parent when it is shown.
    SoXtMovoList(const std::vector<std::string> &names, SoXtWebViewer *viewer, Widget parent,
                 const char *name, int buildInsideParent);
    ~SoXtMovoList() override;

    // Pops the dialog up without a grab.
    void show() override;
    void hide() override;

    // Appends name, unselected, and makes every entry visible.
    void addName(const std::string &name);
    // Back to the single entry "(none)".
    void reset();
    // The entries, in list order.
    std::vector<std::string> names() const;

    // Map callback: places the dialog left of the parent window, 15 pixels apart, top-aligned.
    static void mapCB(Widget w, XtPointer parent, XtPointer callData);
    // Default action (double click, Return): hides the dialog and follows the chosen object.
    static void selectedCB(Widget w, XtPointer list, XtPointer callData);

    Widget board = nullptr;
    Widget list = nullptr;
    SoXtWebViewer *viewer;

private:
    void showAllItems();

    Widget shell = nullptr;
};
