// Elevation tiles from URLs: the decoding half, independent of the fetcher.
#include "viewer/terrain/URLDEM.h"

#include <cstdint>
#include <cstdio>

int URLDEM::read()
{
    if (name[0] == '\0')
        return 1;
    return fetchAndTake();
}

int URLDEM::takeBody(const unsigned char *body, std::size_t length)
{
    if (readTile(body, length) == 0)
        return 0;
    // The tile is drawn flat in its place: say which one and why, or a user only sees a
    // plain square where the terrain should be.
    if (body == nullptr || length < 8) {
        std::fprintf(stderr, "urldem: %s: body of %zu bytes is too short; shown flat\n", name,
                     length);
        return 1;
    }
    const std::uint32_t n = (std::uint32_t{body[0]} << 24) | (std::uint32_t{body[1]} << 16) |
                            (std::uint32_t{body[2]} << 8) | std::uint32_t{body[3]};
    if (n < 2 || n > static_cast<std::uint32_t>(maxSize))
        std::fprintf(stderr, "urldem: %s: %u samples a side, outside 2..%d; shown flat\n", name,
                     static_cast<unsigned>(n), maxSize);
    else
        std::fprintf(stderr, "urldem: %s: body of %zu bytes is shorter than %u x %u samples; "
                     "shown flat\n", name, length, static_cast<unsigned>(n),
                     static_cast<unsigned>(n));
    return 1;
}
