// Encoders matching the tile codec, for the data tools and the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace tilecodec {

using Bytes = std::vector<unsigned char>;

// The elevation codec stream for W x H samples (W rows of H): deltas deflated with zlib.
Bytes encodeElevation(int w, int h, const std::uint16_t *samples);

// A complete compressed elevation tile (".dwv"): W, H, smallest, largest, then the stream.
Bytes makeDwv(int w, int h, const std::uint16_t *samples);

// The texture codec stream for W x H RGB pixels: a baseline JPEG of the given quality (1-100).
Bytes encodeTexture(int w, int h, const unsigned char *rgb, int quality = 90);

// A complete compressed texture tile (".twv"): W, H, then the stream.
Bytes makeTwv(int w, int h, const unsigned char *rgb, int quality = 90);

} // namespace tilecodec
