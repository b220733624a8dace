// The engine-driven motion node of the moving objects.
#include "viewer/objects/SoActiveTranslation.h"

#include <Inventor/engines/SoInterpolateVec3f.h>
#include <Inventor/engines/SoOneShot.h>

#include <new>

SoActiveTranslation::SoActiveTranslation()
{
    timer = new (std::nothrow) SoOneShot;
    interpolator = new (std::nothrow) SoInterpolateVec3f;
    if (timer == nullptr || interpolator == nullptr) {
        // Engines are reference counted: ref and unref releases the one that was made.
        if (timer != nullptr) {
            timer->ref();
            timer->unref();
        }
        if (interpolator != nullptr) {
            interpolator->ref();
            interpolator->unref();
        }
        timer = nullptr;
        interpolator = nullptr;
        return;
    }
    timer->ref();
    interpolator->ref();
    // The object rests at the end point once the segment is over.
    timer->flags = SoOneShot::HOLD_FINAL;
    interpolator->alpha.connectFrom(&timer->ramp);
    translation.connectFrom(&interpolator->output);
    valid = 1;
}

SoActiveTranslation::~SoActiveTranslation()
{
    if (valid) {
        interpolator->alpha.disconnect();
        translation.disconnect();
    }
    if (timer != nullptr)
        timer->unref();
    if (interpolator != nullptr)
        interpolator->unref();
}

void SoActiveTranslation::rest()
{
    paused = 0;
    // Disabling ends a running segment, so that the trigger is not ignored.
    timer->disable = TRUE;
    timer->disable = FALSE;
    timer->trigger.touch();
    timer->disable = TRUE;
}

void SoActiveTranslation::start()
{
    paused = 0;
    timer->disable = FALSE;
    timer->trigger.touch();
}

void SoActiveTranslation::pause()
{
    const float alpha = interpolator->alpha.getValue();
    if (timer->disable.getValue() || alpha >= 1.0f)
        return;
    interpolator->input0.setValue(translation.getValue());
    timer->duration = timer->duration.getValue() * (1.0 - alpha);
    rest();
    paused = 1;
}

void SoActiveTranslation::resume()
{
    if (paused)
        start();
}
