// The viewer's 0.33 s timer callback, which drives the weather animation, and the refresh of the
// weather display at the current time step.
#include "viewer/SoXtWebViewer.h"

#include "viewer/WeatherScene.h"
#include "viewer/weather/SoPlane.h"
#include "viewer/weather/SoVectors.h"

#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSwitch.h>

#include <vector>

void timeChangedCB(void *data, SoSensor *)
{
    // Nothing moves until a weather file is shown and its animation runs.
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    if (v->varCount == 0 || !v->animating)
        return;
    v->timeStep += 1;
    if (v->timeStep >= v->weatherFile.NumTimes)
        v->timeStep = 0;
    v->refreshWeather();
}

void SoXtWebViewer::refreshWeather()
{
    SoGroup *root = weather::sceneRoot(this);
    if (root == nullptr)
        return;
    std::vector<float> grid;
    // A slice left from a file with more variables has nothing to show from this one.
    if (currentVariable >= 0 && currentVariable < varCount) {
        for (SoNode *node : weather::findNodes(root, "plane", SoPlane::getClassTypeId()))
            if (weather::readGrid(this, timeStep, currentVariable, grid))
                static_cast<SoPlane *>(node)->setData(grid.data(), columnCount, levelCount,
                                                      rowCount);
    }
    for (SoNode *node : weather::findNodes(root, "isosurfaces", SoSwitch::getClassTypeId())) {
        SoSwitch *surfaces = static_cast<SoSwitch *>(node);
        if (surfaces->whichChild.getValue() != SO_SWITCH_NONE &&
            timeStep < surfaces->getNumChildren())
            surfaces->whichChild = timeStep;
    }
    if (varCount <= 3)
        return; // no wind components: no arrows were made
    std::vector<float> v, w;
    for (SoNode *node : weather::findNodes(root, "vectors", SoVectors::getClassTypeId()))
        if (weather::readGrid(this, timeStep, 1, grid) && weather::readGrid(this, timeStep, 2, v) &&
            weather::readGrid(this, timeStep, 3, w))
            static_cast<SoVectors *>(node)->setData(grid.data(), v.data(), w.data(), columnCount,
                                                    levelCount, rowCount);
}
