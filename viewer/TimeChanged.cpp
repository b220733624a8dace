// The viewer's 0.33 s timer callback, which drives the weather animation.
#include "viewer/SoXtWebViewer.h"

void timeChangedCB(void *data, SoSensor *)
{
    // Nothing moves until a weather file is shown and its animation runs.
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    if (v->varCount == 0 || !v->animating)
        return;
}
