// Tile and texture decoding, bounded by the bytes actually received.
#include "viewer/net/TileDecoders.h"

#include "platform/tilecodec/TileCodec.h"
#include "protocol/ByteOrder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tiledecode {

namespace {

// 5 and 6 are also the last two entries of WebNode's message table, so a decoder's code can be
// stored in errCode as it is.
constexpr int NO_MEMORY = 5;
constexpr int CANNOT_DECODE = 6;
// Reserved codec arguments, passed unchanged on every call.
constexpr int CODEC_LEVEL = 9;
constexpr int CODEC_VERSION = 1;

bool isDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Decimal digits at body[*pos..] (at most 9, so no overflow); -1 without any.
long readNumber(const unsigned char *body, int length, int *pos)
{
    long v = 0;
    int digits = 0;
    while (*pos < length && isDigit(body[*pos])) {
        if (++digits > 9)
            return -1;
        v = v * 10 + (body[*pos] - '0');
        ++*pos;
    }
    return digits > 0 ? v : -1;
}

} // namespace

BodyKind bodyKind(const char *url)
{
    // Only the last dot counts, and only three characters are compared. So ".../t.twv" and
    // ".../t.twvx" are both TWV, while a null URL or one without any dot is PLAIN.
    const char *dot = url != nullptr ? std::strrchr(url, '.') : nullptr;
    if (dot == nullptr)
        return BodyKind::PLAIN;
    if (std::strncmp(dot + 1, "twv", 3) == 0)
        return BodyKind::TWV;
    if (std::strncmp(dot + 1, "ppm", 3) == 0)
        return BodyKind::PPM;
    if (std::strncmp(dot + 1, "dwv", 3) == 0)
        return BodyKind::DWV;
    return BodyKind::PLAIN;
}

bool isDecodedTexture(const char *url)
{
    const BodyKind kind = bodyKind(url);
    return kind == BodyKind::TWV || kind == BodyKind::PPM;
}

int demFromSamples(int w, int h, const float *samples, unsigned char **out, int *outLength)
{
    // The product is taken in long so that two 16-bit sides cannot overflow int.
    const long n = static_cast<long>(w) * h;
    if (w <= 0 || h <= 0 || n > MAX_TILE_SAMPLES)
        return CANNOT_DECODE;
    // An 8-byte header is followed by 2 bytes per sample; a 256 x 256 tile takes 131,080 bytes.
    // calloc leaves bytes 4..7 zero.
    const long size = 2 * n + 8;
    auto *buf = static_cast<unsigned char *>(std::calloc(static_cast<std::size_t>(size), 1));
    if (!buf)
        return NO_MEMORY;
    wire::putU32(buf, static_cast<std::uint32_t>(h)); // N: the reader takes H as the side
    for (long k = 0; k < n; ++k) {
        // Truncate toward zero; a codec value outside 16 bits is kept at the nearest end.
        const float f = samples[k];
        // NaN becomes 0, 3.9 becomes 3, -0.5 becomes 0, and 70000 is first cut to 65536 and then
        // to 65535 on the next line.
        long v = std::isnan(f) ? 0 : static_cast<long>(std::fmax(-1.0f, std::fmin(f, 65536.0f)));
        v = v < 0 ? 0 : (v > 65535 ? 65535 : v);
        wire::putU16(buf + 8 + 2 * k, static_cast<std::uint16_t>(v));
    }
    *out = buf;
    *outLength = static_cast<int>(size);
    return 0;
}

int uncompressDEM(const unsigned char *body, int length, unsigned char **out, int *outLength)
{
    if (!body || length < 8)
        return CANNOT_DECODE;
    // The first 8 bytes are four 16-bit fields, which is why shorter bodies are refused above.
    const int w = wire::getU16(body);
    const int h = wire::getU16(body + 2);
    const int smallest = wire::getU16(body + 4);
    const int largest = wire::getU16(body + 6);
    const long n = static_cast<long>(w) * h;
    if (w == 0 || h == 0 || n > MAX_TILE_SAMPLES || smallest > largest)
        return CANNOT_DECODE;
    // Deflate makes at most 1032 bytes of one: a stream too short to hold the samples it
    // announces is refused before their memory is taken (a ten-byte body must not cost 67 MB).
    constexpr long MAX_INFLATE_RATIO = 1032;
    // For example, a 1000-byte body allows at most 992 x 1032 = 1,023,744 output bytes, so it can
    // announce no more than 511,872 samples. A 1024 x 1024 tile announced in it is refused.
    if (static_cast<long>(length - 8) * MAX_INFLATE_RATIO < 2 * n)
        return CANNOT_DECODE;
    // With smallest 100 and largest 355, the last argument is 256.
    EwvCodec *codec = new_ewv(w, h, static_cast<float>(smallest), static_cast<float>(largest),
                              largest - smallest + 1);
    if (!codec)
        return CANNOT_DECODE;
    auto *samples = static_cast<float *>(std::malloc(static_cast<std::size_t>(n) * sizeof(float)));
    if (!samples) {
        delete_ewv(&codec);
        return NO_MEMORY;
    }
    int streamLength = length - 8;
    const int rc = dec_ewv(codec, body + 8, &streamLength, samples, CODEC_LEVEL, CODEC_VERSION);
    delete_ewv(&codec);
    // A corrupt stream must not pass as a flat tile that would then be cached.
    const int result = rc < 0 ? CANNOT_DECODE : demFromSamples(w, h, samples, out, outLength);
    std::free(samples);
    return result;
}

int uncompressTex(const unsigned char *body, int length, unsigned char **out, int *outLength)
{
    if (!body || length < 4)
        return CANNOT_DECODE;
    const int w = wire::getU16(body);
    const int h = wire::getU16(body + 2);
    const long n = static_cast<long>(w) * h;
    if (w == 0 || h == 0 || n > MAX_TILE_SAMPLES)
        return CANNOT_DECODE;
    // The output is a 2-byte S followed by 3 bytes per pixel; 512 x 512 gives 786,434 bytes.
    const long size = 3 * n + 2;
    auto *buf = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(size)));
    if (!buf)
        return NO_MEMORY;
    // S is the width. transformTex later demands exactly S x S pixels, so a result whose W and H
    // differ is refused there.
    wire::putU16(buf, static_cast<std::uint16_t>(w)); // S
    TwvCodec *codec = new_twv(w, h);
    int streamLength = length - 4;
    const int rc =
        codec ? dec_twv(codec, body + 4, &streamLength, buf + 2, CODEC_LEVEL, CODEC_VERSION) : -1;
    delete_twv(&codec);
    *out = buf;
    *outLength = static_cast<int>(size);
    if (rc < 0) {
        // The buffer is still handed over on failure, filled with mid-grey, and the caller owns it
        // just as on success.
        std::memset(buf + 2, 128, static_cast<std::size_t>(3 * n));
        return CANNOT_DECODE;
    }
    return 0;
}

int processPPM(const unsigned char *body, int length, unsigned char **out, int *outLength)
{
    if (!body)
        return CANNOT_DECODE;
    int pos = 3; // magic number and its separator
    // Each comment line is skipped up to its newline. A comment without a newline inside the
    // received bytes refuses the body.
    while (pos < length && body[pos] == '#') {
        const void *lf = std::memchr(body + pos, '\n', static_cast<std::size_t>(length - pos));
        if (!lf)
            return CANNOT_DECODE;
        pos = static_cast<int>(static_cast<const unsigned char *>(lf) - body) + 1;
    }
    if (pos < length && body[pos] == '\n')
        ++pos;
    // A single space must separate width and height, and a single newline must follow the height.
    const long width = readNumber(body, length, &pos);
    if (width < 0 || pos >= length || body[pos] != ' ')
        return CANNOT_DECODE;
    ++pos;
    const long height = readNumber(body, length, &pos);
    if (height < 0 || pos >= length || body[pos] != '\n')
        return CANNOT_DECODE;
    ++pos;
    // The following line, which holds the maximum value, is skipped without being parsed. The
    // pixels start after its newline.
    const void *lf = pos < length
                         ? std::memchr(body + pos, '\n', static_cast<std::size_t>(length - pos))
                         : nullptr;
    if (!lf)
        return CANNOT_DECODE;
    pos = static_cast<int>(static_cast<const unsigned char *>(lf) - body) + 1;

    // The pixels must all have arrived; the side is stored in 16 bits.
    if (width == 0 || height == 0 || height > 65535 || width > 65535 ||
        3 * width * height > static_cast<long>(length - pos))
        return CANNOT_DECODE;
    // For "4 2", 24 pixel bytes must follow the header. The result is S = 2 (the height), then
    // those 24 bytes.
    const long pixels = 3 * width * height;
    auto *buf = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(pixels + 2)));
    if (!buf)
        return NO_MEMORY;
    wire::putU16(buf, static_cast<std::uint16_t>(height)); // S
    std::memcpy(buf + 2, body + pos, static_cast<std::size_t>(pixels));
    *out = buf;
    *outLength = static_cast<int>(pixels + 2);
    return 0;
}

int transformTex(const unsigned char *body, int length, int keepOrientation, unsigned char **out,
                 int *outLength)
{
    if (!body || length < 2)
        return CANNOT_DECODE;
    // s is held in long so that 3 x s x s cannot overflow int when s is 65535.
    const long s = wire::getU16(body);
    // With s = 2, exactly 14 bytes are accepted.
    if (3 * s * s + 2 != length)
        return CANNOT_DECODE;
    auto *buf = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(length)));
    if (!buf)
        return NO_MEMORY;
    buf[0] = body[0];
    buf[1] = body[1];
    const unsigned char *src = body + 2;
    unsigned char *dst = buf + 2;
    if (keepOrientation) {
        std::memcpy(dst, src, static_cast<std::size_t>(3 * s * s));
    } else {
        // A transpose: the pixel at row i, column k moves to row k, column i. For s = 2, the
        // source bytes at offset 3 land at offset 6.
        for (long i = 0; i < s; ++i)
            for (long k = 0; k < s; ++k)
                std::memcpy(dst + 3 * (k * s + i), src + 3 * (i * s + k), 3);
    }
    *out = buf;
    *outLength = length;
    return 0;
}

} // namespace tiledecode
