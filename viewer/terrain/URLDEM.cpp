// Elevation tiles from URLs: the decoding half, independent of the fetcher.
#include "viewer/terrain/URLDEM.h"

int URLDEM::read()
{
    if (name[0] == '\0')
        return 1;
    return fetchAndTake();
}

int URLDEM::takeBody(const unsigned char *body, std::size_t length)
{
    return readTile(body, length);
}
