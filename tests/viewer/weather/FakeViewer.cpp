// Stand-in for the viewer component in the weather node tests.
#include "tests/viewer/weather/FakeViewer.h"

#include "viewer/weather/WeatherClasses.h"

bool viewerIsSlave(const SoXtWebViewer *viewer)
{
    return viewer->slave;
}

void viewerSendPlaneMove(SoXtWebViewer *viewer, float position, const char *nodeName)
{
    viewer->sent.emplace_back(position, nodeName);
}

void initWeatherNodes()
{
    initWeatherClasses();
}
