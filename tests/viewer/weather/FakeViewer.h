// Stand-in for the viewer component in the weather node tests: records plane-move messages.
#pragma once

#include "viewer/weather/WeatherViewerLink.h"

#include <string>
#include <utility>
#include <vector>

class SoXtWebViewer {
public:
    bool slave = false;
    std::vector<std::pair<float, std::string>> sent; // plane-move messages: position, name
};

// Initialises Coin and the weather node classes (idempotent).
void initWeatherNodes();
