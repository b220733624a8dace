// The viewer's fatal-error routine.
#include "Fatal.h"

#include <cstdio>
#include <cstdlib>

// A null message or detail prints as empty text; std::exit flushes the output streams before the
// process ends.
void fatal(const char *message, const char *detail)
{
    std::fprintf(stderr, "%s%s\n", message != nullptr ? message : "",
                 detail != nullptr ? detail : "");
    std::exit(-1);
}
