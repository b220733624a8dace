// Elevation tiles from URLs: the fetching half, which glues the HTTP fetcher to takeBody().
#include "viewer/terrain/URLDEM.h"

#include "viewer/net/WebNode.h"

#include <cstdlib>

int URLDEM::fetchAndTake()
{
    // Synchronous: no callback, no user data; elevation tiles are never re-oriented.
    WebNode node(name, nullptr, nullptr, 0);
    if (node.errCode != 0 || !node.data || node.length < 0)
        return 1;
    node.dataTaken = true;
    unsigned char *body = node.data;
    const int result = takeBody(body, static_cast<std::size_t>(node.length));
    std::free(body);
    return result;
}
