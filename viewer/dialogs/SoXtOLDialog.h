// The "Open Location" prompt in which the user types the URL of a scene to load.
#pragma once

#include <Inventor/Xt/SoXtComponent.h>

#include <X11/Intrinsic.h>

class SoXtWebViewer;

// Initial text of the prompt: the default world on the scene server.
extern const char *const DEFAULT_URL;

class SoXtOLDialog : public SoXtComponent {
public:
    SoXtOLDialog(SoXtWebViewer *viewer, Widget parent, const char *name, int buildInsideParent);
    ~SoXtOLDialog() override;

    // OK ("Open"): loads the entered URL, "http://" put in front when it has no scheme.
    static void OpenLocationCB(Widget w, XtPointer viewer, XtPointer callData);

    Widget dialog = nullptr;
};
