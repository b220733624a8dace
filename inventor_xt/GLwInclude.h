// Private: includes the Motif GLw drawing area so that its widget class is declared, not
// defined. With GCC, Mesa's GLAPI is only a visibility attribute; including GLwMDrawA.h as is
// would define a null glwMDrawingAreaWidgetClass in this object.
#pragma once

#include <GL/gl.h>
#include <GL/glx.h>
#include <Xm/Xm.h>

#pragma push_macro("GLAPI")
#undef GLAPI
#define GLAPI extern
#include <GL/GLwMDrawA.h>
#pragma pop_macro("GLAPI")
