// The open-location dialog.
#include "viewer/dialogs/SoXtOLDialog.h"

#include "viewer/SoXtWebViewer.h"

#include <Inventor/Xt/SoXt.h>

#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include <cstring>
#include <string>

const char *const DEFAULT_URL = "http://localhost:80/GIS/biggest.wrl";

namespace {
const char *const EXAMPLE_URL = "http://localhost:8888/VRML/city.wrl";
}

// Builds an auto-unmanaging prompt dialog whose OK button reads Open, preset to DEFAULT_URL, with
// the help button removed; OK calls OpenLocationCB with viewer as client data.
SoXtOLDialog::SoXtOLDialog(SoXtWebViewer *viewer, Widget parent, const char *name,
                           int buildInsideParent)
    : SoXtComponent(parent, name, buildInsideParent != 0)
{
    XmString open = XmStringCreateLocalized(const_cast<char *>("Open"));
    XmString label = XmStringCreateLocalized(const_cast<char *>("Open Location:"));
    XmString text = XmStringCreateLocalized(const_cast<char *>(DEFAULT_URL));
    XmString title = XmStringCreateLocalized(const_cast<char *>("Open Location"));
    Arg args[6];
    int n = 0;
    XtSetArg(args[n], XmNokLabelString, open);
    ++n;
    XtSetArg(args[n], XmNselectionLabelString, label);
    ++n;
    XtSetArg(args[n], XmNtextString, text);
    ++n;
    XtSetArg(args[n], XmNwidth, 540);
    ++n;
    XtSetArg(args[n], XmNautoUnmanage, True);
    ++n;
    XtSetArg(args[n], XmNdialogTitle, title);
    ++n;
    dialog = XmCreatePromptDialog(parent, const_cast<char *>("OpenLocation"), args, n);
    // The prompt copies these strings when it is created, so they are freed here.
    XmStringFree(open);
    XmStringFree(label);
    XmStringFree(text);
    XmStringFree(title);

    XtUnmanageChild(XmSelectionBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtAddCallback(dialog, XmNokCallback, OpenLocationCB, viewer);
    setBaseWidget(dialog);
    setIconTitle("");
}

SoXtOLDialog::~SoXtOLDialog()
{
    // XmCreatePromptDialog wraps the box in a dialog shell, and destroying that parent takes the
    // box with it.
    if (dialog != nullptr)
        XtDestroyWidget(XtParent(dialog));
}

void SoXtOLDialog::OpenLocationCB(Widget, XtPointer data, XtPointer callData)
{
    SoXtWebViewer *viewer = static_cast<SoXtWebViewer *>(data);
    const XmSelectionBoxCallbackStruct *cbs = static_cast<XmSelectionBoxCallbackStruct *>(callData);
    char *text = nullptr;
    // A missing callback struct or a failed conversion shows an error and returns before XtFree,
    // because text is then still null.
    if (cbs == nullptr ||
        !XmStringGetLtoR(cbs->value, const_cast<char *>(XmFONTLIST_DEFAULT_TAG), &text)) {
        SoXt::createSimpleErrorDialog(viewer->getParentWidget(), "XmString error",
                                      "Conversion error");
        return;
    }
    // An empty entry loads nothing and shows an example of the expected form instead.
    if (*text == '\0') {
        const std::string example = std::string("Enter string like: ") + EXAMPLE_URL;
        SoXt::createSimpleErrorDialog(viewer->getParentWidget(), "Uniform Resource Locator Error",
                                      "Empty URL", example.c_str());
    } else {
        std::string url = text;
        if (url.compare(0, 7, "http://") != 0 && url.compare(0, 5, "file:") != 0)
            url = "http://" + url;
        viewer->loadNewGraph(url.c_str());
    }
    // XmStringGetLtoR allocates the text, so it is freed on both the empty path and the loading
    // path.
    XtFree(text);
}
