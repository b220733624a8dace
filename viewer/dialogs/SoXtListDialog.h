// What the viewer's list dialogs (texture layers, moving objects, weather variables) share: a
// dialog shell holding a bulletin board with a list of names, shown to the left of the viewer and
// chosen from by double click or Return.
#pragma once

#include <Inventor/Xt/SoXtComponent.h>

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

class SoXtWebViewer;

class SoXtListDialog : public SoXtComponent {
public:
    ~SoXtListDialog() override;

    // Pops the dialog up without a grab.
    void show() override;
    void hide() override;

    // Map callback: places the dialog left of the parent window, 15 pixels apart, top-aligned.
    static void mapCB(Widget w, XtPointer parent, XtPointer callData);

    Widget board = nullptr;
    Widget list = nullptr;
    SoXtWebViewer *viewer;

protected:
    // Builds the shell shellName (resizable by its child when shellResizes) and the board,
    // unmanaged, and in it the list listName of names, whose default action calls selectedCB
    // with this dialog as client data.
    SoXtListDialog(const std::vector<std::string> &names, SoXtWebViewer *viewer, Widget parent,
                   const char *name, int buildInsideParent, const char *shellName,
                   const char *listName, bool shellResizes, XtCallbackProc selectedCB);

private:
    Widget shell = nullptr;
};
