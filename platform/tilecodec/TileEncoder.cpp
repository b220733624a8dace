// Encoders for the tile codec's two stream formats.
#include "platform/tilecodec/TileEncoder.h"

#include "protocol/ByteOrder.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace tilecodec {

// Each sample is stored as its difference from the previous one (the first from 0) in a big-endian
// 16-bit word, and the 2n bytes are deflated at level 9. Returns empty for a non-positive size,
// null samples or a zlib failure.
Bytes encodeElevation(int w, int h, const std::uint16_t *samples)
{
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (w <= 0 || h <= 0 || !samples)
        return {};
    Bytes deltas(2 * n);
    unsigned prev = 0;
    for (std::size_t k = 0; k < n; ++k) {
        // Masking to 16 bits wraps negative differences, so samples 10 then 7 store 65533 (-3
        // modulo 65536).
        wire::putU16(&deltas[2 * k], static_cast<std::uint16_t>((samples[k] - prev) & 0xffffu));
        prev = samples[k];
    }
    // compressBound is the largest deflate output for this input size, so compress2 has room; size
    // then shrinks to the bytes actually written.
    uLongf size = compressBound(static_cast<uLong>(deltas.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, deltas.data(), static_cast<uLong>(deltas.size()), 9) != Z_OK)
        return {};
    out.resize(size);
    return out;
}

// Four big-endian 16-bit fields (8 bytes) precede the stream. W or H above 65535 is refused
// because it would not fit its field.
Bytes makeDwv(int w, int h, const std::uint16_t *samples)
{
    const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || !samples)
        return {};
    // Finds both extremes in one pass. n is at least 1 here because w and h are positive.
    const auto [lo, hi] = std::minmax_element(samples, samples + n);
    Bytes out(8);
    wire::putU16(&out[0], static_cast<std::uint16_t>(w)); // W
    wire::putU16(&out[2], static_cast<std::uint16_t>(h)); // H
    wire::putU16(&out[4], *lo);                           // smallest sample
    wire::putU16(&out[6], *hi);                           // largest sample
    const Bytes stream = encodeElevation(w, h, samples);
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

Bytes encodeTexture(int w, int h, const unsigned char *rgb, int quality)
{
    if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || !rgb)
        return {};
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    info.err = jpeg_std_error(&err); // the encoder only sees well-formed input of ours
    jpeg_create_compress(&info);
    unsigned char *mem = nullptr;
    unsigned long memSize = 0;
    // libjpeg allocates and grows mem itself. It is released with std::free only after its bytes
    // are copied into out.
    jpeg_mem_dest(&info, &mem, &memSize);
    info.image_width = static_cast<JDIMENSION>(w);
    info.image_height = static_cast<JDIMENSION>(h);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    // Out-of-range quality is clamped, so 0 becomes 1 and 150 becomes 100.
    jpeg_set_quality(&info, std::clamp(quality, 1, 100), TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = 3 * static_cast<std::size_t>(w);
    // Rows go out one at a time, each 3 * w bytes after the last. Row 2 of a 256-wide tile starts
    // at byte 1536.
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(rgb) + stride * info.next_scanline;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(mem, mem + memSize);
    jpeg_destroy_compress(&info);
    std::free(mem);
    return out;
}

// A texture tile has a 4-byte header of W and H. An empty stream yields no tile at all.
Bytes makeTwv(int w, int h, const unsigned char *rgb, int quality)
{
    const Bytes stream = encodeTexture(w, h, rgb, quality);
    if (stream.empty())
        return {};
    Bytes out(4);
    wire::putU16(&out[0], static_cast<std::uint16_t>(w)); // W
    wire::putU16(&out[2], static_cast<std::uint16_t>(h)); // H
    out.insert(out.end(), stream.begin(), stream.end());
    return out;
}

} // namespace tilecodec
