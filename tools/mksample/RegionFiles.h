// Files of the data server's layout shared by the region tools: directories, raw bytes, PPM
// textures, the XPM map and plain elevation tiles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace regionfiles {

// Creates path and its parents. Returns false after a message on standard error.
bool makeDirs(const std::string &path);

// Writes the bytes to path. Returns false after a message on standard error.
bool writeBytes(const std::string &path, const void *data, std::size_t size);
bool writeVector(const std::string &path, const std::vector<unsigned char> &bytes);

// A raw RGB pixmap of width x height pixels, rows top to bottom.
bool writePPM(const std::string &path, int width, int height,
              const std::vector<unsigned char> &rgb);

// An XPM image with two characters per pixel; colours rounded to 16 levels per channel.
// Returns false (without a message) when it cannot be written.
bool writeXPM(const std::string &path, int width, int height,
              const std::vector<unsigned char> &rgb);

// A plain elevation tile (".dem"): N (32-bit), 4 bytes of zeros, then the N x N samples
// big-endian in file order (profiles west to east, each south to north).
std::vector<unsigned char> demTile(int n, const std::vector<std::uint16_t> &samples);

// A compressed elevation tile (".dwv") in the tile codec's format, deflated at zlib's default
// level: the strongest level costs ten times as long on terrain for a few per cent. Empty when
// compression fails.
std::vector<unsigned char> dwvTile(int n, const std::vector<std::uint16_t> &samples);

} // namespace regionfiles
