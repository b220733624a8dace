// SoXtComponent: base of every Xt/Motif component (render areas, viewers, dialogs): one base
// widget, its parent, and an own top-level shell when not built inside a parent.
#pragma once

#include <Inventor/SbBasic.h>
#include <Inventor/SbLinear.h>
#include <Inventor/SbString.h>

#include <X11/Intrinsic.h>

class SoXtComponent;
typedef void SoXtComponentCB(void *userData, SoXtComponent *component);

class SoXtComponent {
public:
    virtual ~SoXtComponent();

    // Manages the base widget; when the component has its own shell, realises and pops it up.
    virtual void show();
    // Unmanages the base widget; an own shell is popped down.
    virtual void hide();
    // TRUE while the base widget is managed and its window (and the shell's) is mapped.
    SbBool isVisible();

    Widget getWidget() const { return baseWidget_; }
    Widget getBaseWidget() const { return baseWidget_; }
    // The widget the component was built in: the given parent, or its own shell.
    Widget getParentWidget() const { return parentWidget_; }
    // The shell that contains the base widget (null before the base widget exists).
    Widget getShellWidget() const;
    // TRUE when the component created its own top-level shell.
    SbBool isTopLevelShell() const { return createdShell_ != NULL; }
    Display *getDisplay() const;

    // Title and icon title of the shell that holds the component.
    void setTitle(const char *title);
    const char *getTitle() const;
    void setIconTitle(const char *title);
    const char *getIconTitle() const;

    void setSize(const SbVec2s &size);
    SbVec2s getSize() const;

    const char *getWidgetName() const { return widgetName_.getString(); }
    const char *getClassName() const { return className_.getString(); }

    // Called when the user closes the component's own shell through the window manager
    // (instead of the default, which hides the component).
    void setWindowCloseCallback(SoXtComponentCB *func, void *userData = NULL);

    // Makes w the component's base widget (destroying it destroys the component's widgets).
    void setBaseWidget(Widget w);

    // The component whose base widget is w, or null.
    static SoXtComponent *getComponent(Widget w);

protected:
    // parent null or buildInsideParent FALSE: the component gets its own top-level shell.
    SoXtComponent(Widget parent = NULL, const char *name = NULL, SbBool buildInsideParent = TRUE);

    void setClassName(const char *name) { className_ = name; }
    virtual const char *getDefaultWidgetName() const;
    virtual const char *getDefaultTitle() const;
    virtual const char *getDefaultIconTitle() const;
    // Called when the window manager closes the component's own shell.
    virtual void windowCloseAction();

    Widget parentWidget_ = NULL;
    Widget baseWidget_ = NULL;
    Widget createdShell_ = NULL;
    SbString widgetName_;
    SbString className_;

private:
    static void baseDestroyedCB(Widget w, XtPointer clientData, XtPointer callData);
    static void shellCloseCB(Widget w, XtPointer clientData, XtPointer callData);

    SbString title_;
    SbString iconTitle_;
    SoXtComponentCB *closeCB_ = NULL;
    void *closeCBData_ = NULL;
};
