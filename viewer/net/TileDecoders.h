// Decoders that turn downloaded tiles and textures into the forms the terrain code uses.
#pragma once

// Each decoder reads length bytes of body and never beyond them. On success it returns 0 and
// sets *out (malloc'd, the caller's) and *outLength. Failure codes are those of WebNode:
// 5 no memory, 6 the body cannot be decoded (*out stays null) -- except uncompressTex, which
// on a codec failure returns 6 *with* a mid-grey image in *out.
namespace tiledecode {

// What the fetcher makes of a body, told by the three characters after the last "." of its
// URL: ".twv" and ".ppm" textures and ".dwv" elevation tiles are decoded, the rest is kept.
enum class BodyKind { PLAIN, TWV, PPM, DWV };
BodyKind bodyKind(const char *url);
// A ".twv" or ".ppm" URL: its body arrives as a decoded texture.
bool isDecodedTexture(const char *url);

// Elevation tiles whose sides multiply beyond this are refused.
constexpr long MAX_TILE_SAMPLES = 4096L * 4096L;

// ".dwv": W, H, smallest, largest (16-bit big-endian each), then the codec stream; yields the
// elevation tile layout (N = H, 4 bytes not interpreted, W x H big-endian 16-bit samples).
int uncompressDEM(const unsigned char *body, int length, unsigned char **out, int *outLength);

// The elevation tile layout for W x H decoded samples: each truncated toward zero and kept
// within 0..65535.
int demFromSamples(int w, int h, const float *samples, unsigned char **out, int *outLength);

// ".twv": W, H (16-bit big-endian), then the codec stream; yields S = W (16-bit big-endian)
// followed by 3 x W x H RGB bytes.
int uncompressTex(const unsigned char *body, int length, unsigned char **out, int *outLength);

// ".ppm": a raw RGB portable pixmap; yields S = height followed by the 3 x width x height bytes.
int processPPM(const unsigned char *body, int length, unsigned char **out, int *outLength);

// Re-orients an S x S texture (2-byte S, then RGB rows): transposed when keepOrientation is 0,
// copied otherwise. A body that does not hold exactly S x S pixels is refused (6).
int transformTex(const unsigned char *body, int length, int keepOrientation, unsigned char **out,
                 int *outLength);

} // namespace tiledecode
