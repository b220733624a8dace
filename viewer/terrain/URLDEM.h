// Elevation grid read from an elevation tile fetched over HTTP or from the download cache.
#pragma once

#include "viewer/terrain/DEM.h"

class URLDEM : public DEM {
public:
    explicit URLDEM(const char *tileName) : DEM(tileName) {}

    // Fetches `name` synchronously and fills the grid from the body. Returns 1 when the name
    // was refused, the fetch failed or the body is malformed (see takeBody); 0 otherwise.
    int read() override;

    // Fills the grid from a fetched body of `length` bytes (see DEM::readTile); the bytes
    // stay the caller's. Returns 0 on success, 1 for a malformed body, after a line on
    // standard error naming the tile and what is wrong with it.
    int takeBody(const unsigned char *body, std::size_t length);

private:
    // The network half of read(): fetches the tile named by `name` and passes its body
    // to takeBody(). Returns 1 when the fetch fails.
    int fetchAndTake();
};
