// Registration of the weather node classes.
#include "viewer/weather/WeatherClasses.h"

#include "viewer/weather/SoIsosurface.h"
#include "viewer/weather/SoPlane.h"
#include "viewer/weather/SoVectors.h"

#include <Inventor/SoDB.h>

void initWeatherClasses()
{
    // Coin starts first. SoPlaneable registers before its subclasses, and each initClass skips a
    // repeat registration.
    SoDB::init();
    SoPlaneable::initClass();
    SoPlane::initClass();
    SoVectors::initClass();
    SoIsosurface::initClass();
}
