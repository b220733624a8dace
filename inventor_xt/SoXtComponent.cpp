// SoXtComponent: base widget bookkeeping, own shells, titles, visibility.
#include <Inventor/Xt/SoXtComponent.h>

#include <Inventor/Xt/SoXt.h>

#include <Xm/AtomMgr.h>
#include <Xm/Protocols.h>
#include <Xm/Xm.h>

#include <map>

namespace {

// Maps each base widget to its component for getComponent(). setBaseWidget() adds entries; a
// change of base widget, its destruction or the component's destructor removes them.
std::map<Widget, SoXtComponent *> &componentTable()
{
    static std::map<Widget, SoXtComponent *> table;
    return table;
}

} // namespace

// With no parent, or when not built inside it, the component gets its own top-level popup shell
// owned by parent or the application shell. A window-manager close then goes to
// windowCloseAction() instead of destroying the shell. Otherwise the parent is used as it is.
SoXtComponent::SoXtComponent(Widget parent, const char *name, SbBool buildInsideParent)
    : widgetName_(name != NULL ? name : ""), className_("SoXtComponent")
{
    if (parent == NULL || !buildInsideParent) {
        Widget owner = parent != NULL ? parent : SoXt::getTopLevelWidget();
        Arg args[2];
        int n = 0;
        XtSetArg(args[n], XmNdeleteResponse, XmDO_NOTHING);
        n++;
        XtSetArg(args[n], XmNallowShellResize, True);
        n++;
        createdShell_ = XtCreatePopupShell(name != NULL ? name : "SoXtComponent",
                                           topLevelShellWidgetClass, owner, args, n);
        Atom deleteWindow =
            XmInternAtom(XtDisplay(createdShell_), const_cast<char *>("WM_DELETE_WINDOW"), False);
        XmAddWMProtocolCallback(createdShell_, deleteWindow, shellCloseCB, this);
        parentWidget_ = createdShell_;
    } else {
        parentWidget_ = parent;
    }
}

// The destroy callback is removed before the base widget is destroyed, so baseDestroyedCB() does
// not run on a component being torn down. The own shell goes last.
SoXtComponent::~SoXtComponent()
{
    if (baseWidget_ != NULL) {
        componentTable().erase(baseWidget_);
        XtRemoveCallback(baseWidget_, XmNdestroyCallback, baseDestroyedCB, this);
        XtDestroyWidget(baseWidget_);
        baseWidget_ = NULL;
    }
    if (createdShell_ != NULL) {
        Atom deleteWindow =
            XmInternAtom(XtDisplay(createdShell_), const_cast<char *>("WM_DELETE_WINDOW"), False);
        XmRemoveWMProtocolCallback(createdShell_, deleteWindow, shellCloseCB, this);
        XtDestroyWidget(createdShell_);
        createdShell_ = NULL;
    }
}

// Without an own shell, showing only manages the base widget; the embedding application shows the
// window.
void SoXtComponent::show()
{
    if (baseWidget_ == NULL) {
        return;
    }
    XtManageChild(baseWidget_);
    if (createdShell_ != NULL) {
        XtRealizeWidget(createdShell_);
        XtPopup(createdShell_, XtGrabNone);
        XRaiseWindow(XtDisplay(createdShell_), XtWindow(createdShell_));
    }
}

void SoXtComponent::hide()
{
    if (baseWidget_ == NULL) {
        return;
    }
    XtUnmanageChild(baseWidget_);
    if (createdShell_ != NULL) {
        XtPopdown(createdShell_);
    }
}

// Visible only when the base widget is realized and managed and X reports its window viewable,
// which needs every ancestor window mapped.
SbBool SoXtComponent::isVisible()
{
    if (baseWidget_ == NULL || !XtIsRealized(baseWidget_) || !XtIsManaged(baseWidget_)) {
        return FALSE;
    }
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(XtDisplay(baseWidget_), XtWindow(baseWidget_), &attributes)) {
        return FALSE;
    }
    return attributes.map_state == IsViewable ? TRUE : FALSE;
}

// Before a base widget exists, the parent widget's shell is used.
Widget SoXtComponent::getShellWidget() const
{
    return SoXt::getShellWidget(baseWidget_ != NULL ? baseWidget_ : parentWidget_);
}

Display *SoXtComponent::getDisplay() const
{
    Widget w = baseWidget_ != NULL ? baseWidget_ : parentWidget_;
    return w != NULL ? XtDisplay(w) : SoXt::getDisplay();
}

// The title is stored even when there is no shell yet. Null or "" clears it, after which
// getTitle() returns the default title while the shell shows an empty one.
void SoXtComponent::setTitle(const char *newTitle)
{
    title_ = newTitle != NULL ? newTitle : "";
    Widget shell = getShellWidget();
    if (shell != NULL) {
        XtVaSetValues(shell, XmNtitle, title_.getString(), NULL);
    }
}

const char *SoXtComponent::getTitle() const
{
    return title_.getLength() > 0 ? title_.getString() : getDefaultTitle();
}

void SoXtComponent::setIconTitle(const char *newTitle)
{
    iconTitle_ = newTitle != NULL ? newTitle : "";
    Widget shell = getShellWidget();
    if (shell != NULL) {
        XtVaSetValues(shell, XmNiconName, iconTitle_.getString(), NULL);
    }
}

const char *SoXtComponent::getIconTitle() const
{
    return iconTitle_.getLength() > 0 ? iconTitle_.getString() : getDefaultIconTitle();
}

void SoXtComponent::setSize(const SbVec2s &size)
{
    SoXt::setWidgetSize(baseWidget_, size);
}

SbVec2s SoXtComponent::getSize() const
{
    return SoXt::getWidgetSize(baseWidget_);
}

void SoXtComponent::setWindowCloseCallback(SoXtComponentCB *func, void *userData)
{
    closeCB_ = func;
    closeCBData_ = userData;
}

// Unregisters the old base widget and registers the new one with a destroy callback. An own shell
// takes the current titles, or the defaults when none were set. Passing the current widget does
// nothing; null only clears it.
void SoXtComponent::setBaseWidget(Widget w)
{
    if (w == baseWidget_) {
        return;
    }
    if (baseWidget_ != NULL) {
        componentTable().erase(baseWidget_);
        XtRemoveCallback(baseWidget_, XmNdestroyCallback, baseDestroyedCB, this);
    }
    baseWidget_ = w;
    if (baseWidget_ == NULL) {
        return;
    }
    componentTable()[baseWidget_] = this;
    XtAddCallback(baseWidget_, XmNdestroyCallback, baseDestroyedCB, this);
    if (createdShell_ != NULL) {
        XtVaSetValues(createdShell_, XmNtitle, const_cast<char *>(getTitle()), XmNiconName,
                      const_cast<char *>(getIconTitle()), NULL);
    }
}

SoXtComponent *SoXtComponent::getComponent(Widget w)
{
    auto it = componentTable().find(w);
    return it != componentTable().end() ? it->second : NULL;
}

const char *SoXtComponent::getDefaultWidgetName() const
{
    return "SoXtComponent";
}

const char *SoXtComponent::getDefaultTitle() const
{
    return "Xt Component";
}

const char *SoXtComponent::getDefaultIconTitle() const
{
    return "Xt Component";
}

// A close callback, when set, replaces the default of hiding the component.
void SoXtComponent::windowCloseAction()
{
    if (closeCB_ != NULL) {
        closeCB_(closeCBData_, this);
    } else {
        hide();
    }
}

// Runs when Xt destroys the base widget on its own, e.g. with its parent, and clears the pointer
// so the destructor does not destroy it again.
void SoXtComponent::baseDestroyedCB(Widget w, XtPointer clientData, XtPointer)
{
    auto *self = static_cast<SoXtComponent *>(clientData);
    componentTable().erase(w);
    if (self->baseWidget_ == w) {
        self->baseWidget_ = NULL;
    }
}

void SoXtComponent::shellCloseCB(Widget, XtPointer clientData, XtPointer)
{
    static_cast<SoXtComponent *>(clientData)->windowCloseAction();
}
