// SoXtRenderArea: GLw drawing area, GLX context, rendering through SoSceneManager and the
// translation of X input into Inventor events.
#include <Inventor/Xt/SoXtRenderArea.h>

#include "GLwInclude.h"

#include <Inventor/Xt/SoXt.h>

#include <Inventor/SoSceneManager.h>
#include <Inventor/elements/SoGLCacheContextElement.h>
#include <Inventor/events/SoKeyboardEvent.h>
#include <Inventor/events/SoLocation2Event.h>
#include <Inventor/events/SoMouseButtonEvent.h>
#include <Inventor/nodes/SoNode.h>
#include <Inventor/sensors/SoOneShotSensor.h>

#include <X11/keysym.h>
#include <Xm/Xm.h>

#include <cstring>

namespace {

// Visuals to try, best first: double-buffered RGBA with depth, then less.
int visualDoubleDepth[] = {
    GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 1,   GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE,
    1,        GLX_DEPTH_SIZE,   16,           None};
// Second choice is single buffering with a 16-bit depth buffer; render() then ends each frame with
// glFlush instead of a buffer swap.
int visualSingleDepth[] = {GLX_RGBA,       GLX_RED_SIZE, 1,   GLX_GREEN_SIZE, 1, GLX_BLUE_SIZE, 1,
                           GLX_DEPTH_SIZE, 16,           None};
// Third choice keeps double buffering but asks for no depth bits.
int visualDoubleNoDepth[] = {GLX_RGBA, GLX_DOUBLEBUFFER, None};
// Last resort: any RGBA visual at all.
int visualSingle[] = {GLX_RGBA, None};

// Keys that Coin's SoKeyboardEvent knows, which are their X keysyms.
bool isCoinKey(KeySym sym)
{
    // Letters and digits are accepted as whole ranges. translateEvent folds uppercase keysyms to
    // lowercase before it calls this, so both cases reach this test.
    if ((sym >= XK_a && sym <= XK_z) || (sym >= XK_0 && sym <= XK_9)) {
        return true;
    }
    // Any keysym that is in neither the ranges above nor this list makes translateEvent report
    // SoKeyboardEvent::UNDEFINED. The list is scanned linearly on every key event.
    static const KeySym known[] = {
        XK_space,        XK_apostrophe, XK_comma,       XK_minus,       XK_period,
        XK_slash,        XK_semicolon,  XK_equal,       XK_bracketleft, XK_backslash,
        XK_bracketright, XK_grave,      XK_Shift_L,     XK_Shift_R,     XK_Control_L,
        XK_Control_R,    XK_Alt_L,      XK_Alt_R,       XK_Home,        XK_Left,
        XK_Up,           XK_Right,      XK_Down,        XK_Page_Up,     XK_Page_Down,
        XK_End,          XK_KP_Enter,   XK_KP_F1,       XK_KP_F2,       XK_KP_F3,
        XK_KP_F4,        XK_KP_0,       XK_KP_1,        XK_KP_2,        XK_KP_3,
        XK_KP_4,         XK_KP_5,       XK_KP_6,        XK_KP_7,        XK_KP_8,
        XK_KP_9,         XK_KP_Add,     XK_KP_Subtract, XK_KP_Multiply, XK_KP_Divide,
        XK_KP_Tab,       XK_KP_Delete,  XK_F1,          XK_F2,          XK_F3,
        XK_F4,           XK_F5,         XK_F6,          XK_F7,          XK_F8,
        XK_F9,           XK_F10,        XK_F11,         XK_F12,         XK_BackSpace,
        XK_Tab,          XK_Return,     XK_Pause,       XK_Scroll_Lock, XK_Escape,
        XK_Delete,       XK_Print,      XK_Insert,      XK_Num_Lock,    XK_Caps_Lock,
        XK_Shift_Lock};
    for (KeySym k : known) {
        if (k == sym) {
            return true;
        }
    }
    return false;
}

// Only Shift, Control and Mod1 are mapped, with Mod1 taken as Alt; every other modifier bit in the
// X state is dropped.
void setModifiers(SoEvent *event, unsigned int state)
{
    event->setShiftDown((state & ShiftMask) != 0);
    event->setCtrlDown((state & ControlMask) != 0);
    event->setAltDown((state & Mod1Mask) != 0);
}

} // namespace

// Passes buildNow as TRUE, so a plain render area creates its widget at once. SoXtViewer uses the
// six-argument form with FALSE so that it can set up its own scene before buildWidget runs.
SoXtRenderArea::SoXtRenderArea(Widget parent, const char *name, SbBool buildInsideParent,
                               SbBool getMouseInput, SbBool getKeyboardInput)
    : SoXtRenderArea(parent, name, buildInsideParent, getMouseInput, getKeyboardInput, TRUE)
{
}

SoXtRenderArea::SoXtRenderArea(Widget parent, const char *name, SbBool buildInsideParent,
                               SbBool getMouseInput, SbBool getKeyboardInput, SbBool buildNow)
    : SoXtComponent(parent, name, buildInsideParent)
{
    setClassName("SoXtRenderArea");
    constructCommon(getMouseInput, getKeyboardInput);
    // With buildNow FALSE the caller must later call setBaseWidget(buildWidget(...)) itself. Until
    // then there is no GL widget and no context, so makeCurrent fails and render does nothing.
    if (buildNow) {
        setBaseWidget(buildWidget(getParentWidget()));
    }
}

// Shared by both constructors. The manager's sensors start active here, so scene changes trigger
// renderCB from the start.
void SoXtRenderArea::constructCommon(SbBool getMouseInput, SbBool getKeyboardInput)
{
    mouseInput_ = getMouseInput;
    keyboardInput_ = getKeyboardInput;
    // The owned flag decides deletion: the destructor and setSceneManager delete only a manager
    // created here, never one passed in.
    sceneManager_ = new SoSceneManager;
    ownsSceneManager_ = TRUE;
    // Each render area gets its own cache context, so GL caches built in this area's context are
    // not reused in another area's context.
    sceneManager_->getGLRenderAction()->setCacheContext(
        SoGLCacheContextElement::getUniqueCacheContext());
    sceneManager_->setRenderCallback(renderCB, this);
    sceneManager_->setBackgroundColor(background_);
    sceneManager_->activate();
    redrawSensor_ = new SoOneShotSensor(redrawSensorCB, this);
    // The redraw sensor starts at the scene manager's default priority; setRedrawPriority later
    // keeps the two in step.
    redrawSensor_->setPriority(SoSceneManager::getDefaultRedrawPriority());
    // These three objects are reused for every translated X event. translateEvent overwrites one
    // and returns it, so a returned pointer stays valid only until the next translation.
    locationEvent_ = new SoLocation2Event;
    buttonEvent_ = new SoMouseButtonEvent;
    keyboardEvent_ = new SoKeyboardEvent;
}

SoXtRenderArea::~SoXtRenderArea()
{
    // The widget callbacks are removed first, so destroying the widget later in ~SoXtComponent
    // cannot call back into this object once it is gone.
    if (glWidget_ != NULL) {
        XtRemoveCallback(glWidget_, XmNdestroyCallback, glWidgetDestroyedCB, this);
        XtRemoveEventHandler(glWidget_, XtAllEvents, True, eventHandler, this);
        XtRemoveCallback(glWidget_, GLwNginitCallback, ginitCB, this);
        XtRemoveCallback(glWidget_, GLwNexposeCallback, exposeCB, this);
        XtRemoveCallback(glWidget_, GLwNresizeCallback, resizeCB, this);
    }
    if (context_ != NULL) {
        Display *dpy = getDisplay();
        // The context is unbound from the current thread before it is destroyed, so no current
        // binding is left pointing at a destroyed context.
        if (glXGetCurrentContext() == context_) {
            glXMakeCurrent(dpy, None, NULL);
        }
        glXDestroyContext(dpy, context_);
        context_ = NULL;
    }
    if (sceneManager_ != NULL) {
        // The render callback is cleared and the manager deactivated even when the manager is not
        // owned, so a borrowed manager stops calling renderCB with this pointer.
        sceneManager_->setRenderCallback(NULL, NULL);
        sceneManager_->deactivate();
        if (ownsSceneManager_) {
            delete sceneManager_;
        }
        sceneManager_ = NULL;
    }
    delete redrawSensor_;
    redrawSensor_ = NULL;
    delete locationEvent_;
    delete buttonEvent_;
    delete keyboardEvent_;
    if (visualInfo_ != NULL) {
        XFree(visualInfo_);
        visualInfo_ = NULL;
    }
    // The GL widget and its window go with the base widget in ~SoXtComponent; the colormap
    // stays until then because the window uses it.
}

Widget SoXtRenderArea::buildWidget(Widget parent)
{
    Display *dpy = XtDisplay(parent);
    int screen = XScreenNumberOfScreen(XtScreen(parent));
    int *attempts[] = {visualDoubleDepth, visualSingleDepth, visualDoubleNoDepth, visualSingle};
    // The first attribute list that glXChooseVisual accepts wins. If none matches, visualInfo_
    // stays NULL and the else branch below is taken.
    for (int *attributes : attempts) {
        visualInfo_ = glXChooseVisual(dpy, screen, attributes);
        if (visualInfo_ != NULL) {
            break;
        }
    }
    Arg args[8];
    int n = 0;
    if (visualInfo_ != NULL) {
        int value = 0;
        // doubleBuffer_ is read from the chosen visual, not inferred from which list matched. It
        // decides between swapping buffers and flushing in render().
        glXGetConfig(dpy, visualInfo_, GLX_DOUBLEBUFFER, &value);
        doubleBuffer_ = value != 0 ? TRUE : FALSE;
        // A window whose visual differs from the default must get a colormap made for that visual.
        // The default colormap is only valid for the default visual.
        if (visualInfo_->visual == DefaultVisual(dpy, screen)) {
            colormap_ = DefaultColormap(dpy, screen);
        } else {
            colormap_ =
                XCreateColormap(dpy, RootWindow(dpy, screen), visualInfo_->visual, AllocNone);
        }
        XtSetArg(args[n], GLwNvisualInfo, visualInfo_);
        n++;
        XtSetArg(args[n], XmNcolormap, colormap_);
        n++;
        XtSetArg(args[n], XmNdepth, visualInfo_->depth);
        n++;
    } else {
        // With no visual the widget chooses its own from GLwNrgba. createContext then returns
        // early because visualInfo_ is NULL, so nothing is ever rendered.
        doubleBuffer_ = FALSE;
        XtSetArg(args[n], GLwNrgba, True);
        n++;
    }
    // This is only the initial 400x400 request. The size the scene manager uses comes later from
    // the ginit, expose and resize callbacks through setGlxSize.
    XtSetArg(args[n], XmNwidth, 400);
    n++;
    XtSetArg(args[n], XmNheight, 400);
    n++;
    XtSetArg(args[n], XmNtraversalOn, True);
    n++;
    const char *name = getWidgetName();
    // A null or empty widget name falls back to the class name.
    glWidget_ = XtCreateWidget(name != NULL && name[0] != '\0' ? name : "SoXtRenderArea",
                               glwMDrawingAreaWidgetClass, parent, args, n);
    XtAddCallback(glWidget_, GLwNginitCallback, ginitCB, this);
    XtAddCallback(glWidget_, GLwNexposeCallback, exposeCB, this);
    XtAddCallback(glWidget_, GLwNresizeCallback, resizeCB, this);
    XtAddCallback(glWidget_, XmNdestroyCallback, glWidgetDestroyedCB, this);
    // Structure and crossing events are always selected, even without mouse input. eventHandler
    // discards the structure events and uses Enter to take keyboard focus.
    EventMask mask = StructureNotifyMask | EnterWindowMask | LeaveWindowMask;
    if (mouseInput_) {
        mask |= ButtonPressMask | ButtonReleaseMask | PointerMotionMask | ButtonMotionMask;
    }
    if (keyboardInput_) {
        mask |= KeyPressMask | KeyReleaseMask;
    }
    // The nonmaskable flag is False, so events that cannot be selected by mask, such as
    // ClientMessage, never reach eventHandler.
    XtAddEventHandler(glWidget_, mask, False, eventHandler, this);
    XtManageChild(glWidget_);
    return glWidget_;
}

void SoXtRenderArea::createContext()
{
    // The early return makes this idempotent, which matters because ginitCB and exposeCB both call
    // it. It also does nothing until the widget and a visual exist.
    if (context_ != NULL || glWidget_ == NULL || visualInfo_ == NULL) {
        return;
    }
    Display *dpy = XtDisplay(glWidget_);
    // A direct-rendering context is tried first; if the server refuses, an indirect one is tried
    // before giving up.
    context_ = glXCreateContext(dpy, visualInfo_, NULL, True);
    if (context_ == NULL) {
        context_ = glXCreateContext(dpy, visualInfo_, NULL, False);
    }
    if (context_ == NULL) {
        return;
    }
    // The context is made current before GL state is set, so the depth test and anything
    // initGraphic sets land in this context.
    glXMakeCurrent(dpy, XtWindow(glWidget_), context_);
    glEnable(GL_DEPTH_TEST);
    initGraphic();
}

// This hook is empty here. Subclasses can override it to set GL state; it runs once per context,
// with that context current.
void SoXtRenderArea::initGraphic() {}

SbBool SoXtRenderArea::makeCurrent()
{
    // XtWindow has no usable window before the widget is realized, so this fails until then. It
    // also fails after glWidgetDestroyedCB clears glWidget_.
    if (context_ == NULL || glWidget_ == NULL || !XtIsRealized(glWidget_)) {
        return FALSE;
    }
    return glXMakeCurrent(XtDisplay(glWidget_), XtWindow(glWidget_), context_) ? TRUE : FALSE;
}

void SoXtRenderArea::setGlxSize(const SbVec2s &size)
{
    // Expose and resize callbacks often repeat the same size; this equality check keeps them from
    // resetting the viewport and calling sizeChanged each time.
    if (size == glxSize_) {
        return;
    }
    glxSize_ = size;
    sceneManager_->setWindowSize(size);
    // The viewport always covers the whole widget; any region set earlier through
    // setViewportRegion is replaced here.
    sceneManager_->setViewportRegion(SbViewportRegion(size));
    sizeChanged(size);
}

// An empty hook that subclasses can override. It is called after the scene manager already has the
// new size.
void SoXtRenderArea::sizeChanged(const SbVec2s &) {}

void SoXtRenderArea::setSceneGraph(SoNode *newScene)
{
    sceneManager_->setSceneGraph(newScene);
    if (autoRedraw_) {
        scheduleRedraw();
    }
}

SoNode *SoXtRenderArea::getSceneGraph()
{
    return sceneManager_->getSceneGraph();
}

void SoXtRenderArea::setBackgroundColor(const SbColor &color)
{
    // The color is kept here as well as in the manager, so a manager set later through
    // setSceneManager does not change what getBackgroundColor returns.
    background_ = color;
    sceneManager_->setBackgroundColor(color);
    if (autoRedraw_) {
        scheduleRedraw();
    }
}

const SbColor &SoXtRenderArea::getBackgroundColor() const
{
    return background_;
}

void SoXtRenderArea::setTransparencyType(SoGLRenderAction::TransparencyType type)
{
    sceneManager_->getGLRenderAction()->setTransparencyType(type);
    if (autoRedraw_) {
        scheduleRedraw();
    }
}

SoGLRenderAction::TransparencyType SoXtRenderArea::getTransparencyType() const
{
    return sceneManager_->getGLRenderAction()->getTransparencyType();
}

void SoXtRenderArea::setViewportRegion(const SbViewportRegion &region)
{
    // This does not change glxSize_, so the next real size change through setGlxSize overwrites
    // the region set here.
    sceneManager_->setViewportRegion(region);
}

const SbViewportRegion &SoXtRenderArea::getViewportRegion() const
{
    return sceneManager_->getViewportRegion();
}

void SoXtRenderArea::redraw()
{
    // renderCB and redrawSensorCB both come through this virtual method, so a subclass override
    // sees every redraw.
    render();
}

void SoXtRenderArea::render()
{
    if (!makeCurrent()) {
        return;
    }
    // Unscheduling drops a pending request, because the frame drawn now already satisfies it and
    // would otherwise be drawn a second time.
    if (redrawSensor_->isScheduled()) {
        redrawSensor_->unschedule(); // this frame is the one asked for
    }
    actualRedraw();
    // Double-buffered frames are swapped onto the screen; single-buffered ones are only flushed,
    // since they were drawn straight into the visible buffer.
    if (doubleBuffer_) {
        glXSwapBuffers(XtDisplay(glWidget_), XtWindow(glWidget_));
    } else {
        glFlush();
    }
}

void SoXtRenderArea::actualRedraw()
{
    // This is the override point for subclasses; SoXtViewer adds camera, clipping and stereo work
    // around it. The clear flags come from setClearBeforeRender.
    sceneManager_->render(clearFirst_, clearZBuffer_);
}

void SoXtRenderArea::scheduleRedraw()
{
    // Any number of requests made before the sensor fires collapse into one render.
    if (!redrawSensor_->isScheduled()) {
        redrawSensor_->schedule();
    }
}

void SoXtRenderArea::setAutoRedraw(SbBool onOrOff)
{
    if (onOrOff == autoRedraw_) {
        return;
    }
    autoRedraw_ = onOrOff;
    // A deactivated manager no longer calls renderCB when the scene changes. The setters that test
    // autoRedraw_ also stop scheduling, but explicit redraw() still renders.
    if (autoRedraw_) {
        sceneManager_->activate();
    } else {
        sceneManager_->deactivate();
    }
}

void SoXtRenderArea::setRedrawPriority(uint32_t priority)
{
    // The manager's redraw and the explicit redraw sensor are kept at the same priority.
    sceneManager_->setRedrawPriority(priority);
    redrawSensor_->setPriority(priority);
}

uint32_t SoXtRenderArea::getRedrawPriority() const
{
    return sceneManager_->getRedrawPriority();
}

uint32_t SoXtRenderArea::getDefaultRedrawPriority()
{
    return SoSceneManager::getDefaultRedrawPriority();
}

void SoXtRenderArea::setClearBeforeRender(SbBool trueOrFalse, SbBool zbufferToo)
{
    clearFirst_ = trueOrFalse;
    clearZBuffer_ = zbufferToo;
}

void SoXtRenderArea::setSceneManager(SoSceneManager *manager)
{
    // A NULL manager, or the one already in use, is ignored.
    if (manager == NULL || manager == sceneManager_) {
        return;
    }
    sceneManager_->setRenderCallback(NULL, NULL);
    sceneManager_->deactivate();
    // The old manager is unhooked in every case but deleted only if this object created it. The
    // new one is marked as not owned, so it is never deleted here.
    if (ownsSceneManager_) {
        delete sceneManager_;
    }
    sceneManager_ = manager;
    ownsSceneManager_ = FALSE;
    sceneManager_->setRenderCallback(renderCB, this);
    // A width above zero means a real size has already arrived. Only then is it handed to the new
    // manager; otherwise the next setGlxSize does it.
    if (glxSize_[0] > 0) {
        sceneManager_->setWindowSize(glxSize_);
        sceneManager_->setViewportRegion(SbViewportRegion(glxSize_));
    }
    if (autoRedraw_) {
        sceneManager_->activate();
    }
}

void SoXtRenderArea::setGLRenderAction(SoGLRenderAction *action)
{
    sceneManager_->setGLRenderAction(action);
}

SoGLRenderAction *SoXtRenderArea::getGLRenderAction() const
{
    return sceneManager_->getGLRenderAction();
}

void SoXtRenderArea::setEventCallback(SoXtRenderAreaEventCB *func, void *userData)
{
    appEventCB_ = func;
    appEventCBData_ = userData;
}

SbBool SoXtRenderArea::processSoEvent(const SoEvent *event)
{
    return sceneManager_->processEvent(event);
}

void SoXtRenderArea::processEvent(XAnyEvent *event)
{
    // An application callback that returns TRUE consumes the event, so it is neither translated
    // nor passed to the scene.
    if (appEventCB_ != NULL && appEventCB_(appEventCBData_, event)) {
        return;
    }
    const SoEvent *soEvent = translateEvent(event);
    if (soEvent != NULL) {
        processSoEvent(soEvent);
    }
}

const SoEvent *SoXtRenderArea::translateEvent(XAnyEvent *anyEvent)
{
    XEvent *event = reinterpret_cast<XEvent *>(anyEvent);
    // X measures y downward from the top and Inventor measures it upward from the bottom, so y
    // becomes height-1-y. With a height of 400, X row 0 becomes 399 and row 399 becomes 0. Before
    // any size is known the height is taken as 1, giving -y.
    const short height = glxSize_[1] > 0 ? glxSize_[1] : 1;
    const SbTime now = SbTime::getTimeOfDay();
    switch (anyEvent->type) {
    case ButtonPress:
    case ButtonRelease: {
        const XButtonEvent &b = event->xbutton;
        SoMouseButtonEvent::Button which = SoMouseButtonEvent::ANY;
        switch (b.button) {
        case Button1:
            which = SoMouseButtonEvent::BUTTON1;
            break;
        case Button2:
            which = SoMouseButtonEvent::BUTTON2;
            break;
        case Button3:
            which = SoMouseButtonEvent::BUTTON3;
            break;
        case Button4:
            which = SoMouseButtonEvent::BUTTON4;
            break;
        case Button5:
            which = SoMouseButtonEvent::BUTTON5;
            break;
        // Buttons above 5 produce no Inventor event at all.
        default:
            return NULL;
        }
        buttonEvent_->setButton(which);
        buttonEvent_->setState(anyEvent->type == ButtonPress ? SoButtonEvent::DOWN
                                                             : SoButtonEvent::UP);
        buttonEvent_->setPosition(
            SbVec2s(static_cast<short>(b.x), static_cast<short>(height - 1 - b.y)));
        buttonEvent_->setTime(now);
        setModifiers(buttonEvent_, b.state);
        return buttonEvent_;
    }
    case MotionNotify: {
        const XMotionEvent &m = event->xmotion;
        locationEvent_->setPosition(
            SbVec2s(static_cast<short>(m.x), static_cast<short>(height - 1 - m.y)));
        locationEvent_->setTime(now);
        setModifiers(locationEvent_, m.state);
        return locationEvent_;
    }
    case EnterNotify:
    // Crossing events are reported as location events, so the pointer's entry and exit positions
    // update the scene like motion does.
    case LeaveNotify: {
        const XCrossingEvent &c = event->xcrossing;
        locationEvent_->setPosition(
            SbVec2s(static_cast<short>(c.x), static_cast<short>(height - 1 - c.y)));
        locationEvent_->setTime(now);
        setModifiers(locationEvent_, c.state);
        return locationEvent_;
    }
    case KeyPress:
    case KeyRelease: {
        XKeyEvent &k = event->xkey;
        // The buffer is zero-filled and XLookupString may write only 7 bytes, so a terminating
        // zero always remains.
        char buffer[8] = {0};
        KeySym sym = NoSymbol;
        const int count = XLookupString(&k, buffer, sizeof(buffer) - 1, &sym, NULL);
        // Uppercase keysyms are folded so that, for example, Shift+a (XK_A) yields the same Key as
        // a (XK_a). Shift still shows through the modifier flags.
        if (sym >= XK_A && sym <= XK_Z) {
            sym = sym - XK_A + XK_a;
        }
        keyboardEvent_->setKey(isCoinKey(sym) ? static_cast<SoKeyboardEvent::Key>(sym)
                                              : SoKeyboardEvent::UNDEFINED);
        // A printable character is set only when the lookup produced exactly one byte.
        if (count == 1) {
            keyboardEvent_->setPrintableCharacter(buffer[0]);
        }
        keyboardEvent_->setState(anyEvent->type == KeyPress ? SoButtonEvent::DOWN
                                                            : SoButtonEvent::UP);
        keyboardEvent_->setPosition(
            SbVec2s(static_cast<short>(k.x), static_cast<short>(height - 1 - k.y)));
        keyboardEvent_->setTime(now);
        setModifiers(keyboardEvent_, k.state);
        return keyboardEvent_;
    }
    default:
        return NULL;
    }
}

const char *SoXtRenderArea::getDefaultWidgetName() const
{
    return "SoXtRenderArea";
}

const char *SoXtRenderArea::getDefaultTitle() const
{
    return "Xt RenderArea";
}

const char *SoXtRenderArea::getDefaultIconTitle() const
{
    return "Xt RenderArea";
}

void SoXtRenderArea::renderCB(void *userData, SoSceneManager *)
{
    // The scene manager calls this when its scene changes while it is active; the redraw happens
    // at once rather than through redrawSensor_.
    static_cast<SoXtRenderArea *>(userData)->redraw();
}

void SoXtRenderArea::redrawSensorCB(void *userData, SoSensor *)
{
    static_cast<SoXtRenderArea *>(userData)->redraw();
}

void SoXtRenderArea::ginitCB(Widget, XtPointer clientData, XtPointer callData)
{
    auto *self = static_cast<SoXtRenderArea *>(clientData);
    auto *data = static_cast<GLwDrawingAreaCallbackStruct *>(callData);
    // The context is created before the size is set, so the viewport is ready when the first
    // expose callback draws.
    self->createContext();
    if (data != NULL && data->width > 0 && data->height > 0) {
        self->setGlxSize(
            SbVec2s(static_cast<short>(data->width), static_cast<short>(data->height)));
    }
}

void SoXtRenderArea::exposeCB(Widget, XtPointer clientData, XtPointer callData)
{
    auto *self = static_cast<SoXtRenderArea *>(clientData);
    auto *data = static_cast<GLwDrawingAreaCallbackStruct *>(callData);
    // This covers the case where ginit came before a visual or widget was ready; createContext
    // returns early when a context already exists.
    if (self->context_ == NULL) {
        self->createContext();
    }
    if (data != NULL && data->width > 0 && data->height > 0) {
        self->setGlxSize(
            SbVec2s(static_cast<short>(data->width), static_cast<short>(data->height)));
    }
    // Expose events arrive in bursts, and a count of 0 marks the last one, so the scene is drawn
    // once per burst. Other callback reasons, or no event at all, redraw immediately.
    if (data != NULL && data->event != NULL && data->event->type == Expose &&
        data->event->xexpose.count > 0) {
        return; // more expose events of the same burst follow
    }
    self->redraw();
}

void SoXtRenderArea::resizeCB(Widget, XtPointer clientData, XtPointer callData)
{
    auto *self = static_cast<SoXtRenderArea *>(clientData);
    auto *data = static_cast<GLwDrawingAreaCallbackStruct *>(callData);
    if (data != NULL && data->width > 0 && data->height > 0) {
        self->setGlxSize(
            SbVec2s(static_cast<short>(data->width), static_cast<short>(data->height)));
    }
    // Resizing only schedules a redraw, so several resizes before the sensor fires produce a
    // single frame.
    self->scheduleRedraw();
}

void SoXtRenderArea::eventHandler(Widget w, XtPointer clientData, XEvent *event, Boolean *)
{
    auto *self = static_cast<SoXtRenderArea *>(clientData);
    // When keyboard input is on, entering the window asks Motif to move keyboard traversal to this
    // widget, so key events arrive without a click.
    if (event->type == EnterNotify && self->keyboardInput_) {
        XmProcessTraversal(w, XmTRAVERSE_CURRENT);
    }
    // Structure events are dropped because size changes already arrive through resizeCB. Without
    // this filter they would reach the application callback and translateEvent.
    if (event->type == ConfigureNotify || event->type == MapNotify || event->type == UnmapNotify ||
        event->type == ReparentNotify) {
        return;
    }
    self->processEvent(&event->xany);
}

void SoXtRenderArea::glWidgetDestroyedCB(Widget, XtPointer clientData, XtPointer)
{
    auto *self = static_cast<SoXtRenderArea *>(clientData);
    // The widget is being destroyed before the render area, so the context is released now while
    // the widget's display can still be reached.
    if (self->context_ != NULL) {
        Display *dpy = XtDisplay(self->glWidget_);
        if (glXGetCurrentContext() == self->context_) {
            glXMakeCurrent(dpy, None, NULL);
        }
        glXDestroyContext(dpy, self->context_);
        self->context_ = NULL;
    }
    // Clearing glWidget_ makes the destructor skip removing callbacks from a dead widget, and
    // makes makeCurrent fail from now on.
    self->glWidget_ = NULL;
}
