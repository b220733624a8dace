// SoXtFullViewer: a viewer with Motif decoration: a column of viewer buttons on the right
// (pick, view, help, home, set home, view all, seek), an application button column on the left
// and a popup menu on the right mouse button.
#pragma once

#include <Inventor/Xt/viewers/SoXtViewer.h>

#include <vector>

class SoXtFullViewer : public SoXtViewer {
public:
    enum BuildFlag {
        BUILD_NONE = 0x00,
        BUILD_DECORATION = 0x01,
        BUILD_POPUP = 0x02,
        BUILD_ALL = 0x03
    };
    // The viewer buttons, for getViewerButton().
    enum ViewerButton {
        PICK_BUTTON,
        VIEW_BUTTON,
        HELP_BUTTON,
        HOME_BUTTON,
        SET_HOME_BUTTON,
        VIEW_ALL_BUTTON,
        SEEK_BUTTON,
        VIEWER_BUTTON_COUNT
    };

    ~SoXtFullViewer() override;

    // Shows or hides the decoration (both button columns).
    void setDecoration(SbBool onOrOff);
    SbBool isDecoration() const { return decorationOn_; }
    void setPopupMenuEnabled(SbBool trueOrFalse);
    SbBool isPopupMenuEnabled() const { return popupEnabled_; }

    // Parent for application push buttons (create them as its children, then add them).
    Widget getAppPushButtonParent() const { return appButtonForm_; }
    // Shows the button at the end of the application column.
    void addAppPushButton(Widget newButton);
    // Shows the button at the given index of the application column.
    void insertAppPushButton(Widget newButton, int index);
    void removeAppPushButton(Widget oldButton);
    // Index of the button in the column, or -1.
    int findAppPushButton(Widget oldButton) const;
    int lengthAppPushButton() const { return int(appButtons_.size()); }

    // The render area's GL drawing area inside the decoration.
    Widget getRenderAreaWidget() const { return getGLWidget(); }
    // A viewer button (null without decoration).
    Widget getViewerButton(ViewerButton which) const;

    void setViewing(SbBool onOrOff) override;
    void setHeadlight(SbBool onOrOff) override;
    void setSeekMode(SbBool onOrOff) override;

    // The help button; the default shows a short help text in a dialog.
    virtual void openViewerHelpCard();

protected:
    SoXtFullViewer(Widget parent, const char *name, SbBool buildInsideParent, BuildFlag flag,
                   Type type, SbBool buildNow);

    // Builds the form with the decoration and the render area in parent; returns the form.
    Widget buildWidget(Widget parent);
    // Adds extra buttons at the end of the viewer column (subclasses).
    virtual void createViewerButtons(Widget parent);
    // Adds entries to the popup menu (subclasses).
    virtual void createPopupEntries(Widget menu);

    Widget getViewerButtonParent() const { return viewerButtonForm_; }
    // A modeless Motif information dialog with the text (used by the help cards).
    void showHelpText(const char *title, const char *text);

private:
    void layoutAppButtons();
    void updateViewButtons();
    void buildPopupMenu(Widget parent);

    // Whether the popup toggle of the command is on.
    bool commandState(int command) const;

    // Runs the command of a viewer button or popup entry.
    static void commandCB(Widget w, XtPointer clientData, XtPointer callData);
    static void popupEventHandler(Widget w, XtPointer clientData, XEvent *event, Boolean *cont);

    BuildFlag buildFlag_;
    SbBool decorationOn_ = TRUE;
    SbBool popupEnabled_ = TRUE;
    Widget mainForm_ = NULL;
    Widget appButtonForm_ = NULL;
    Widget viewerButtonForm_ = NULL;
    Widget glParentForm_ = NULL;
    Widget viewerButtons_[VIEWER_BUTTON_COUNT] = {};
    Widget popupMenu_ = NULL;
    std::vector<Widget> popupToggles_;
    std::vector<Widget> appButtons_;
};
