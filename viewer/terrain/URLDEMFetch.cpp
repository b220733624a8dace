// Elevation tiles from URLs: the fetching half, which glues the HTTP fetcher to takeBody().
#include "viewer/terrain/URLDEM.h"

int URLDEM::fetchAndTake()
{
    // This build has no HTTP fetcher linked in: every tile counts as unavailable, and the
    // chunk falls back to a flat grid as it does for any failed fetch.
    return 1;
}
