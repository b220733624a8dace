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

    int valid = 0;
    SoOneShot *timer = nullptr;                 // referenced; ramp 0..1 over duration
    SoInterpolateVec3f *interpolator = nullptr; // referenced; input0 start, input1 end

protected:
    ~SoActiveTranslation() override;
};
