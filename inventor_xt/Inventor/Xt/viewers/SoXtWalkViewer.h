// SoXtWalkViewer: walk navigation. Left drag: forward/back (vertical offset from the press point)
// and turn left/right (horizontal offset), continuously while held; middle drag (or Ctrl+left):
// slide sideways and raise/lower. The camera stays upright; tiltCamera() looks up or down.
#pragma once

#include <Inventor/Xt/viewers/SoXtFullViewer.h>

class SoTimerSensor;

class SoXtWalkViewer : public SoXtFullViewer {
public:
    SoXtWalkViewer(Widget parent = NULL, const char *name = NULL, SbBool buildInsideParent = TRUE,
                   SoXtFullViewer::BuildFlag flag = BUILD_ALL, SoXtViewer::Type type = BROWSER);
    ~SoXtWalkViewer() override;

    // Rotates the view about the camera's horizontal axis by angle radians: positive looks up,
    // negative down, so the view direction's angle to the vertical (the +y axis) shrinks or grows
    // by |angle|. The result is kept within 1 degree of straight up or down.
    void tiltCamera(float angle);

    // Walking speed for a full-window offset, in scene units per second (0: derived from the
    // scene's size).
    void setWalkSpeed(float unitsPerSecond) { walkSpeed_ = unitsPerSecond; }
    float getWalkSpeed() const { return walkSpeed_; }

    void setViewing(SbBool onOrOff) override;
    void setCamera(SoCamera *camera) override;
    void openViewerHelpCard() override;

protected:
    SoXtWalkViewer(Widget parent, const char *name, SbBool buildInsideParent,
                   SoXtFullViewer::BuildFlag flag, SoXtViewer::Type type, SbBool buildNow);

    SbBool processViewerEvent(const SoEvent *event) override;

private:
    enum Mode { IDLE, WALKING, SLIDING, TILTING };
    void constructorCommon(SbBool buildNow);
    void startMode(Mode newMode, const SbVec2s &pos);
    void stopMode();
    void walkStep();
    void slide(const SbVec2s &pos);
    void makeUpright();
    float sceneSpeed();
    static void walkTimerCB(void *data, class SoSensor *sensor);

    Mode mode_ = IDLE;
    SbVec2s startPos_;
    SbVec2s currentPos_;
    SbTime lastStep_;
    float walkSpeed_ = 0.0f;
    float cachedSceneSize_ = 0.0f;
    SoTimerSensor *walkSensor_ = NULL;
};
