// One call that registers every weather node class with Coin.
#pragma once

// Initialises Coin (and its draggers) if needed and registers SoPlaneable, SoPlane, SoVectors
// and SoIsosurface. Idempotent; call before creating any weather node.
void initWeatherClasses();
