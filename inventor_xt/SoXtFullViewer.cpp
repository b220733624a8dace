// SoXtFullViewer: the Motif decoration around the render area: viewer buttons on the right, the
// application button column on the left, and the popup menu.
#include <Inventor/Xt/viewers/SoXtFullViewer.h>

#include <Inventor/Xt/SoXt.h>

#include <Xm/Form.h>
#include <Xm/MessageB.h>
#include <Xm/PushB.h>
#include <Xm/RowColumn.h>
#include <Xm/Separator.h>
#include <Xm/ToggleB.h>
#include <Xm/Xm.h>

#include <cstdio>

namespace {

// What a viewer button or popup entry does. Both kinds of widget carry their command as user
// data, so that one callback serves them all.
enum Command {
    // Values are stored in each widget's XmNuserData and read back by commandOf().
    CMD_PICK,
    CMD_VIEW,
    CMD_TOGGLE_VIEWING,
    CMD_DECORATION,
    CMD_HEADLIGHT,
    CMD_STEREO,
    CMD_HELP,
    CMD_VIEW_ALL,
    CMD_HOME,
    CMD_SET_HOME,
    CMD_SEEK
};

// Widget name, visible label, command, and whether it is a toggle (value-changed callback) or a
// push button (activate callback).
struct CommandSpec {
    const char *name;
    const char *label;
    Command command;
    bool toggle;
};

// In ViewerButton order.
const CommandSpec viewerButtonSpecs[SoXtFullViewer::VIEWER_BUTTON_COUNT] = {
    {"pick", "Pick", CMD_PICK, true},
    {"view", "View", CMD_VIEW, true},
    {"help", "?", CMD_HELP, false},
    {"home", "Home", CMD_HOME, false},
    {"setHome", "Set Home", CMD_SET_HOME, false},
    {"viewAll", "View All", CMD_VIEW_ALL, false},
    {"seek", "Seek", CMD_SEEK, false},
};

// Toggle entries are set from commandState() each time the menu opens.
const CommandSpec popupSpecs[] = {
    {"viewing", "Viewing", CMD_TOGGLE_VIEWING, true},
    {"decoration", "Decorations", CMD_DECORATION, true},
    {"headlight", "Headlight", CMD_HEADLIGHT, true},
    {"stereo", "Stereo", CMD_STEREO, true},
    {"viewAll", "View All", CMD_VIEW_ALL, false},
    {"home", "Home", CMD_HOME, false},
    {"setHome", "Set Home", CMD_SET_HOME, false},
    {"seek", "Seek", CMD_SEEK, false},
};

// A push or toggle button for the command; buttons in the viewer column draw their toggles as
// pressed buttons rather than with an indicator.
Widget makeCommandWidget(Widget parent, const CommandSpec &spec, bool asButton)
{
    // Motif copies the label, so the XmString is freed right after creation.
    XmString text = XmStringCreateLocalized(const_cast<char *>(spec.label));
    Widget w;
    if (spec.toggle && asButton) {
        w = XtVaCreateManagedWidget(spec.name, xmToggleButtonWidgetClass, parent, XmNlabelString,
                                    text, XmNindicatorOn, False, XmNshadowThickness, 2,
                                    XmNfillOnSelect, True, NULL);
    } else {
        w = XtVaCreateManagedWidget(
            spec.name, spec.toggle ? xmToggleButtonWidgetClass : xmPushButtonWidgetClass, parent,
            XmNlabelString, text, NULL);
    }
    XmStringFree(text);
    // The command is kept as a pointer-sized integer: CMD_SEEK, the eleventh value, is stored as
    // 10.
    XtVaSetValues(w, XmNuserData, reinterpret_cast<XtPointer>(static_cast<long>(spec.command)),
                  NULL);
    return w;
}

// Reverses makeCommandWidget()'s cast. A widget whose user data was never set reads 0, which is
// CMD_PICK.
int commandOf(Widget w)
{
    XtPointer data = NULL;
    XtVaGetValues(w, XmNuserData, &data, NULL);
    return static_cast<int>(reinterpret_cast<long>(data));
}

} // namespace

// The base class is told not to build. A virtual call in this constructor reaches only this
// class's overrides, so a subclass overriding createViewerButtons() or createPopupEntries() has to
// pass FALSE and build later itself.
SoXtFullViewer::SoXtFullViewer(Widget parent, const char *name, SbBool buildInsideParent,
                               BuildFlag flag, Type type, SbBool buildNow)
    : SoXtViewer(parent, name, buildInsideParent, type, FALSE), buildFlag_(flag)
{
    setClassName("SoXtFullViewer");
    // The build flags give the initial decoration and popup states; buildWidget() applies them.
    decorationOn_ = (flag & BUILD_DECORATION) != 0;
    popupEnabled_ = (flag & BUILD_POPUP) != 0;
    if (buildNow) {
        setBaseWidget(buildWidget(getParentWidget()));
    }
}

SoXtFullViewer::~SoXtFullViewer() = default;

// Both button columns are created unmanaged before the render area, so setDecoration() can attach
// the GL widget between them. The form is managed last, once its children are in place.
Widget SoXtFullViewer::buildWidget(Widget parent)
{
    const char *name = getWidgetName();
    mainForm_ = XtVaCreateWidget(name != NULL && name[0] != '\0' ? name : "SoXtFullViewer",
                                 xmFormWidgetClass, parent, NULL);

    // Application buttons: a column on the left.
    appButtonForm_ = XtVaCreateWidget(
        "appButtons", xmRowColumnWidgetClass, mainForm_, XmNorientation, XmVERTICAL, XmNpacking,
        XmPACK_COLUMN, XmNnumColumns, 1, XmNmarginWidth, 2, XmNmarginHeight, 2, XmNspacing, 2,
        XmNtopAttachment, XmATTACH_FORM, XmNleftAttachment, XmATTACH_FORM, NULL);

    // Viewer buttons: a column on the right.
    viewerButtonForm_ = XtVaCreateWidget(
        "viewerButtons", xmRowColumnWidgetClass, mainForm_, XmNorientation, XmVERTICAL, XmNpacking,
        XmPACK_COLUMN, XmNnumColumns, 1, XmNmarginWidth, 2, XmNmarginHeight, 2, XmNspacing, 2,
        XmNtopAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM, NULL);
    // Button i is the ViewerButton with value i, as viewerButtonSpecs is in that order.
    for (int i = 0; i < VIEWER_BUTTON_COUNT; ++i) {
        const CommandSpec &spec = viewerButtonSpecs[i];
        viewerButtons_[i] = makeCommandWidget(viewerButtonForm_, spec, true);
        XtAddCallback(viewerButtons_[i],
                      spec.toggle ? XmNvalueChangedCallback : XmNactivateCallback, commandCB, this);
    }
    // Hook for subclasses, called after the standard buttons so theirs come below.
    createViewerButtons(viewerButtonForm_);

    Widget gl = SoXtRenderArea::buildWidget(mainForm_);
    // Only top and bottom are fixed here; setDecoration() sets left and right.
    XtVaSetValues(gl, XmNtopAttachment, XmATTACH_FORM, XmNbottomAttachment, XmATTACH_FORM, NULL);
    setDecoration(decorationOn_);
    if (buildFlag_ & BUILD_POPUP) {
        buildPopupMenu(gl);
    }
    updateViewButtons();
    XtManageChild(mainForm_);
    return mainForm_;
}

void SoXtFullViewer::createViewerButtons(Widget) {}

void SoXtFullViewer::createPopupEntries(Widget) {}

// Motif's own popup handling is disabled; popupEventHandler() posts the menu after syncing its
// toggles. Only toggle entries are remembered for that.
void SoXtFullViewer::buildPopupMenu(Widget parent)
{
    Arg args[1];
    XtSetArg(args[0], XmNpopupEnabled, XmPOPUP_DISABLED);
    popupMenu_ = XmCreatePopupMenu(parent, const_cast<char *>("viewerMenu"), args, 1);
    for (const CommandSpec &spec : popupSpecs) {
        Widget w = makeCommandWidget(popupMenu_, spec, false);
        XtAddCallback(w, spec.toggle ? XmNvalueChangedCallback : XmNactivateCallback, commandCB,
                      this);
        if (spec.toggle) {
            popupToggles_.push_back(w);
        }
    }
    createPopupEntries(popupMenu_);
    XtAddEventHandler(parent, ButtonPressMask, False, popupEventHandler, this);
}

void SoXtFullViewer::popupEventHandler(Widget, XtPointer clientData, XEvent *event, Boolean *)
{
    auto *self = static_cast<SoXtFullViewer *>(clientData);
    // Only a Button3 press opens the menu, and only while it is enabled and built.
    if (event->type != ButtonPress || event->xbutton.button != Button3 || !self->popupEnabled_ ||
        self->popupMenu_ == NULL) {
        return;
    }
    for (Widget w : self->popupToggles_) {
        // Set without notify, so updating an entry does not run commandCB() and flip the mode.
        XmToggleButtonSetState(w, self->commandState(commandOf(w)) ? True : False, False);
    }
    XmMenuPosition(self->popupMenu_, &event->xbutton);
    XtManageChild(self->popupMenu_);
}

// The current state behind a toggle command; push commands report false.
bool SoXtFullViewer::commandState(int command) const
{
    switch (static_cast<Command>(command)) {
    case CMD_TOGGLE_VIEWING:
        return isViewing();
    case CMD_DECORATION:
        return isDecoration();
    case CMD_HEADLIGHT:
        return isHeadlight();
    case CMD_STEREO:
        return isStereoViewing();
    default:
        return false;
    }
}

void SoXtFullViewer::commandCB(Widget w, XtPointer clientData, XtPointer)
{
    auto *self = static_cast<SoXtFullViewer *>(clientData);
    switch (static_cast<Command>(commandOf(w))) {
    // Pick and View set the mode instead of toggling it, so pressing the already pressed View
    // button keeps viewing; updateViewButtons() below restores its pressed look.
    case CMD_PICK:
        self->setViewing(FALSE);
        break;
    case CMD_VIEW:
        self->setViewing(TRUE);
        break;
    case CMD_TOGGLE_VIEWING:
        self->setViewing(!self->isViewing());
        break;
    case CMD_DECORATION:
        self->setDecoration(!self->isDecoration());
        break;
    case CMD_HEADLIGHT:
        self->setHeadlight(!self->isHeadlight());
        break;
    case CMD_STEREO:
        self->setStereoViewing(!self->isStereoViewing());
        break;
    case CMD_HELP:
        self->openViewerHelpCard();
        break;
    case CMD_VIEW_ALL:
        self->viewAll();
        break;
    case CMD_HOME:
        self->resetToHomePosition();
        break;
    case CMD_SET_HOME:
        self->saveHomePosition();
        break;
    case CMD_SEEK:
        self->setSeekMode(!self->isSeekMode());
        break;
    }
    // A toggle in the column must show the mode, also when it was pressed while already on.
    self->updateViewButtons();
}

// Shows Pick and View as a pair with exactly one pressed, without notify. The check skips a viewer
// whose buttons have not been built.
void SoXtFullViewer::updateViewButtons()
{
    if (viewerButtons_[PICK_BUTTON] != NULL) {
        XmToggleButtonSetState(viewerButtons_[PICK_BUTTON], isViewing() ? False : True, False);
        XmToggleButtonSetState(viewerButtons_[VIEW_BUTTON], isViewing() ? True : False, False);
    }
}

// The flag is stored even before the widget exists so buildWidget() can apply it. Columns are
// managed before the GL widget attaches to them, and detached before being unmanaged.
void SoXtFullViewer::setDecoration(SbBool onOrOff)
{
    decorationOn_ = onOrOff;
    Widget gl = getGLWidget();
    if (mainForm_ == NULL || gl == NULL) {
        return;
    }
    if (onOrOff) {
        XtManageChild(appButtonForm_);
        XtManageChild(viewerButtonForm_);
        XtVaSetValues(gl, XmNleftAttachment, XmATTACH_WIDGET, XmNleftWidget, appButtonForm_,
                      XmNrightAttachment, XmATTACH_WIDGET, XmNrightWidget, viewerButtonForm_, NULL);
    } else {
        XtVaSetValues(gl, XmNleftAttachment, XmATTACH_FORM, XmNrightAttachment, XmATTACH_FORM,
                      NULL);
        XtUnmanageChild(appButtonForm_);
        XtUnmanageChild(viewerButtonForm_);
    }
}

// Enabling builds the menu later when BUILD_POPUP was not given; disabling keeps the menu and
// popupEventHandler() checks the flag.
void SoXtFullViewer::setPopupMenuEnabled(SbBool trueOrFalse)
{
    popupEnabled_ = trueOrFalse;
    if (popupEnabled_ && popupMenu_ == NULL && getGLWidget() != NULL) {
        buildPopupMenu(getGLWidget());
    }
}

void SoXtFullViewer::addAppPushButton(Widget newButton)
{
    insertAppPushButton(newButton, int(appButtons_.size()));
}

// Null and already added buttons are ignored; an index out of range appends: 7 with 3 buttons
// becomes 3.
void SoXtFullViewer::insertAppPushButton(Widget newButton, int index)
{
    if (newButton == NULL || findAppPushButton(newButton) >= 0) {
        return;
    }
    if (index < 0 || index > int(appButtons_.size())) {
        index = int(appButtons_.size());
    }
    appButtons_.insert(appButtons_.begin() + index, newButton);
    layoutAppButtons();
    XtManageChild(newButton);
}

// The button is unmanaged, not destroyed; the caller keeps it.
void SoXtFullViewer::removeAppPushButton(Widget oldButton)
{
    const int index = findAppPushButton(oldButton);
    if (index < 0) {
        return;
    }
    appButtons_.erase(appButtons_.begin() + index);
    XtUnmanageChild(oldButton);
    layoutAppButtons();
}

// Linear search; -1 when the button was never added.
int SoXtFullViewer::findAppPushButton(Widget oldButton) const
{
    for (size_t i = 0; i < appButtons_.size(); ++i) {
        if (appButtons_[i] == oldButton) {
            return int(i);
        }
    }
    return -1;
}

// Gives every added button its place in the column: the order they were added (or inserted),
// whatever order they were created in. Only buttons created in the column can be placed.
void SoXtFullViewer::layoutAppButtons()
{
    for (size_t i = 0; i < appButtons_.size(); ++i) {
        if (XtParent(appButtons_[i]) == appButtonForm_) {
            // XmNpositionIndex orders the children of the row-column.
            XtVaSetValues(appButtons_[i], XmNpositionIndex, static_cast<short>(i), NULL);
        }
    }
}

// An index outside the ViewerButton range gives null.
Widget SoXtFullViewer::getViewerButton(ViewerButton which) const
{
    if (which < 0 || which >= VIEWER_BUTTON_COUNT) {
        return NULL;
    }
    return viewerButtons_[which];
}

// Keeps the Pick and View toggles in step when viewing changes through Escape or code.
void SoXtFullViewer::setViewing(SbBool onOrOff)
{
    SoXtViewer::setViewing(onOrOff);
    updateViewButtons();
}

void SoXtFullViewer::setHeadlight(SbBool onOrOff)
{
    SoXtViewer::setHeadlight(onOrOff);
}

void SoXtFullViewer::setSeekMode(SbBool onOrOff)
{
    SoXtViewer::setSeekMode(onOrOff);
}

// Each call creates a new information dialog with only OK; OK or a window-manager close destroys
// it. The lambda has no captures, so it converts to a plain Xt callback.
void SoXtFullViewer::showHelpText(const char *title, const char *text)
{
    Widget parent = getWidget() != NULL ? getWidget() : SoXt::getTopLevelWidget();
    XmString titleString = XmStringCreateLocalized(const_cast<char *>(title));
    XmString textString =
        XmStringCreateLtoR(const_cast<char *>(text), const_cast<char *>(XmFONTLIST_DEFAULT_TAG));
    Arg args[2];
    XtSetArg(args[0], XmNdialogTitle, titleString);
    XtSetArg(args[1], XmNmessageString, textString);
    Widget dialog = XmCreateInformationDialog(parent, const_cast<char *>("helpCard"), args, 2);
    XmStringFree(titleString);
    XmStringFree(textString);
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_CANCEL_BUTTON));
    XtUnmanageChild(XmMessageBoxGetChild(dialog, XmDIALOG_HELP_BUTTON));
    XtVaSetValues(XtParent(dialog), XmNdeleteResponse, XmDESTROY, NULL);
    XtAddCallback(
        dialog, XmNokCallback, [](Widget w, XtPointer, XtPointer) { XtDestroyWidget(XtParent(w)); },
        NULL);
    XtManageChild(dialog);
}

void SoXtFullViewer::openViewerHelpCard()
{
    showHelpText("Viewer Help",
                 "Buttons on the right: Pick (input to the scene), View (navigate),\n"
                 "? (this help), Home, Set Home, View All, Seek.\n"
                 "Escape toggles between picking and viewing.\n"
                 "Right mouse button: the viewer menu.");
}
