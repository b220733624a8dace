// SoXtRenderArea: a Motif GL drawing area (libGLw) that renders a Coin scene through
// SoSceneManager, redraws on expose, resize and scene changes, and passes X input to the scene
// as Inventor events.
#pragma once

#include <Inventor/Xt/SoXtComponent.h>

#include <Inventor/SbColor.h>
#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoGLRenderAction.h>

#include <GL/glx.h>
#include <X11/Intrinsic.h>

class SoEvent;
class SoNode;
class SoSceneManager;
class SoLocation2Event;
class SoMouseButtonEvent;
class SoKeyboardEvent;

// Return TRUE when the event was handled (it is then not passed to the scene).
typedef SbBool SoXtRenderAreaEventCB(void *userData, XAnyEvent *event);

class SoXtRenderArea : public SoXtComponent {
public:
    SoXtRenderArea(Widget parent = NULL, const char *name = NULL, SbBool buildInsideParent = TRUE,
                   SbBool getMouseInput = TRUE, SbBool getKeyboardInput = TRUE);
    ~SoXtRenderArea() override;

    // The scene rendered; referenced while set.
    virtual void setSceneGraph(SoNode *newScene);
    virtual SoNode *getSceneGraph();

    void setBackgroundColor(const SbColor &color);
    const SbColor &getBackgroundColor() const;
    void setTransparencyType(SoGLRenderAction::TransparencyType type);
    SoGLRenderAction::TransparencyType getTransparencyType() const;

    void setViewportRegion(const SbViewportRegion &region);
    // The window's viewport (the default 1 x 1 region until the window exists).
    const SbViewportRegion &getViewportRegion() const;

    // Renders the scene now when the window exists (derived classes may add to it).
    virtual void redraw();
    // Renders the scene into the window (make current, clear, render, swap). Does nothing
    // before the GL context exists.
    void render();
    // Asks for a redraw from the delay queue (done once, at idle time), whether or not
    // automatic redraw is on.
    void scheduleRedraw();

    // When on (the default), any change of the scene schedules a redraw. When off, the area
    // redraws only when redraw() (or scheduleRedraw()) is called or the window needs it (expose,
    // resize); switching it on again does not redraw by itself.
    void setAutoRedraw(SbBool onOrOff);
    SbBool isAutoRedraw() const { return autoRedraw_; }
    void setRedrawPriority(uint32_t priority);
    uint32_t getRedrawPriority() const;
    static uint32_t getDefaultRedrawPriority();

    void setClearBeforeRender(SbBool trueOrFalse, SbBool zbufferToo = TRUE);
    SbBool isClearBeforeRender() const { return clearFirst_; }

    void setSceneManager(SoSceneManager *manager);
    SoSceneManager *getSceneManager() const { return sceneManager_; }
    void setGLRenderAction(SoGLRenderAction *action);
    SoGLRenderAction *getGLRenderAction() const;

    // Called with every X event of the GL window before it is translated.
    void setEventCallback(SoXtRenderAreaEventCB *func, void *userData = NULL);

    // The GLw drawing area.
    Widget getGLWidget() const { return glWidget_; }
    Widget getNormalWidget() const { return glWidget_; }
    // Size of the GL window in pixels.
    SbVec2s getGlxSize() const { return glxSize_; }
    SbBool isDoubleBuffer() const { return doubleBuffer_; }
    // The visual the drawing area was created with (null before building).
    XVisualInfo *getVisualInfo() const { return visualInfo_; }
    GLXContext getGLXContext() const { return context_; }
    // Makes the area's GL context current; FALSE when it does not exist yet.
    SbBool makeCurrent();
    // TRUE once the GL context exists and the window has its size.
    SbBool isReady() const { return context_ != NULL; }

    // Passes an Inventor event to the scene (SoHandleEventAction). TRUE when handled.
    virtual SbBool processSoEvent(const SoEvent *event);

protected:
    SoXtRenderArea(Widget parent, const char *name, SbBool buildInsideParent, SbBool getMouseInput,
                   SbBool getKeyboardInput, SbBool buildNow);

    // Builds the GL drawing area in parent and returns it; called once.
    Widget buildWidget(Widget parent);
    // Renders the scene graph (the context is current and the buffer cleared as configured).
    virtual void actualRedraw();
    // Every X event of the GL window; the default translates it and calls processSoEvent().
    virtual void processEvent(XAnyEvent *event);
    // The GL window got a new size.
    virtual void sizeChanged(const SbVec2s &size);
    // The GL context was just created and made current.
    virtual void initGraphic();

    // Translates an X event into an Inventor event (null for events without a counterpart).
    // The event object is owned by the render area and reused.
    const SoEvent *translateEvent(XAnyEvent *event);

    const char *getDefaultWidgetName() const override;
    const char *getDefaultTitle() const override;
    const char *getDefaultIconTitle() const override;

private:
    void constructCommon(SbBool getMouseInput, SbBool getKeyboardInput);
    void createContext();
    void setGlxSize(const SbVec2s &size);

    static void renderCB(void *userData, SoSceneManager *manager);
    static void redrawSensorCB(void *userData, class SoSensor *sensor);
    static void ginitCB(Widget w, XtPointer clientData, XtPointer callData);
    static void exposeCB(Widget w, XtPointer clientData, XtPointer callData);
    static void resizeCB(Widget w, XtPointer clientData, XtPointer callData);
    static void eventHandler(Widget w, XtPointer clientData, XEvent *event, Boolean *cont);
    static void glWidgetDestroyedCB(Widget w, XtPointer clientData, XtPointer callData);

    SoSceneManager *sceneManager_ = NULL;
    class SoOneShotSensor *redrawSensor_ = NULL;
    SbBool ownsSceneManager_ = TRUE;
    SbBool autoRedraw_ = TRUE;
    SbBool clearFirst_ = TRUE;
    SbBool clearZBuffer_ = TRUE;
    SbBool doubleBuffer_ = TRUE;
    SbBool mouseInput_ = TRUE;
    SbBool keyboardInput_ = TRUE;
    Widget glWidget_ = NULL;
    XVisualInfo *visualInfo_ = NULL;
    Colormap colormap_ = 0;
    GLXContext context_ = NULL;
    SbVec2s glxSize_ = SbVec2s(0, 0);
    SbColor background_ = SbColor(0.0f, 0.0f, 0.0f);
    SoXtRenderAreaEventCB *appEventCB_ = NULL;
    void *appEventCBData_ = NULL;
    SoLocation2Event *locationEvent_ = NULL;
    SoMouseButtonEvent *buttonEvent_ = NULL;
    SoKeyboardEvent *keyboardEvent_ = NULL;
};
