// Tile codec library: decoders for compressed elevation tiles and texture tiles.
#pragma once

// Opaque handles, one per tile being decoded.
struct EwvCodec;
struct TwvCodec;

// Largest number of samples or pixels of one tile (4096 x 4096); bigger tiles are refused so
// that no header can make a decoder allocate without bound.
constexpr long TILECODEC_MAX_SAMPLES = 4096L * 4096L;

// A decoder for one W x H elevation tile whose samples lie in [smallest, largest]; range is
// largest - smallest + 1. Returns null when the dimensions or the range are unusable.
EwvCodec *new_ewv(int w, int h, float smallest, float largest, int range);

// Decodes the stream of *nbytes bytes into out (W x H floats, W rows of H). level and version
// are reserved (callers pass 9 and 1). Returns 0 and sets *nbytes to the bytes consumed;
// returns a negative value when the stream is corrupt, short or holds values out of range
// (out is then filled with the smallest value).
int dec_ewv(EwvCodec *handle, const unsigned char *stream, int *nbytes, float *out, int level,
            int version);

// Releases the decoder and sets *handle to null.
void delete_ewv(EwvCodec **handle);

// A decoder for one W x H RGB texture tile. Returns null when the dimensions are unusable.
TwvCodec *new_twv(int w, int h);

// Decodes the stream of *nbytes bytes into out (3 x W x H bytes, RGB, row after row). level and
// version are reserved. Returns 0 on success; a negative value when the stream is not a texture
// of exactly W x H pixels (out is then left partly written).
int dec_twv(TwvCodec *handle, const unsigned char *stream, int *nbytes, unsigned char *out,
            int level, int version);

// Releases the decoder and sets *handle to null.
void delete_twv(TwvCodec **handle);
