// The scene mapping the weather tests give a viewer, as a scene's tags would set it: 80 scene
// units wide and 60 deep, the weather volume from 10 up to 60.
#pragma once

#include "viewer/SoXtWebViewer.h"

namespace viewertest {

inline void placeWeatherTestScene(SoXtWebViewer *viewer)
{
    viewer->sceneOriginLon = 36000; // 10 degrees west
    viewer->sceneOriginLat = 180000;
    viewer->lonScale = 640.0;
    viewer->latScale = 480.0;
    viewer->boundLonMax = 10.0f; // west edge at the origin
    viewer->boundLonMin = 9.875f;
    viewer->boundLatMax = 50.0f;
    viewer->boundLatMin = 49.875f;
    viewer->volumeFloor = 10;
    viewer->volumeCeiling = 60;
}

} // namespace viewertest
