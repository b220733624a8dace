// A transform whose translation glides from one point to another, driven by a one-shot timer
// and an interpolator, so that the motion runs inside Inventor between two reports.
#pragma once

#include <Inventor/nodes/SoTransform.h>

class SoInterpolateVec3f;
class SoOneShot;

class SoActiveTranslation : public SoTransform {
public:
    // Creates and connects the two engines; valid stays 0 (nothing connected) when either cannot
    // be created.
    SoActiveTranslation();

    // Stops the segment with the ramp at 0, so that the node rests on input0 until start().
    // Coin's one-shot keeps its last output while disabled, so disabling alone would leave the
    // node wherever the ramp stood; restarting it first puts the ramp back to 0.
    void rest();
    // Enables the timer and starts the ramp from 0 over duration.
    void start();
    // Stops a segment under way where it stands, keeping the time still to go in duration, and
    // marks it paused. A segment at rest or over is left as it is: it has nothing to go on with.
    void pause();
    // Takes a paused segment on from where it stopped; anything else is left alone, so that a
    // segment that is over is never flown again.
    void resume();

    int valid = 0;
    int paused = 0;             // set by pause(), cleared by anything that starts or ends a segment
    SoOneShot *timer = nullptr; // referenced; ramp 0..1 over duration
    SoInterpolateVec3f *interpolator = nullptr; // referenced; input0 start, input1 end

protected:
    ~SoActiveTranslation() override;
};
