// Tile codec decoders: zlib-deflated delta-coded elevation samples and JPEG textures.
#include "platform/tilecodec/TileCodec.h"

#include <zlib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <jpeglib.h>

// Elevation decoder state: the tile size and the inclusive range of accepted sample values, set
// once by new_ewv.
struct EwvCodec {
    int w;
    int h;
    long smallest;
    long largest;
};

// Texture decoder state: only the expected image size.
struct TwvCodec {
    int w;
    int h;
};

namespace {

// Both sides must be 1 to 65535 and the sample count at most TILECODEC_MAX_SAMPLES.
bool usableSize(int w, int h)
{
    return w > 0 && h > 0 && w <= 65535 && h <= 65535 &&
           static_cast<long>(w) * static_cast<long>(h) <= TILECODEC_MAX_SAMPLES;
}

void fillValue(float *out, long n, float v)
{
    for (long k = 0; k < n; ++k)
        out[k] = v;
}

// libjpeg reports fatal errors through error_exit, which must not return.
struct JpegError {
    // mgr must stay the first member, because jpegErrorExit casts the error-manager pointer
    // libjpeg hands back into the whole JpegError.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Jumps back to the setjmp in decodeJpeg and abandons the libjpeg call in progress.
void jpegErrorExit(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1);
}

// Discards message text only; libjpeg still counts warnings in num_warnings, which decodeJpeg
// checks at the end.
void jpegSilence(j_common_ptr) {}

// Only plain C objects live in this frame: longjmp leaves it from inside libjpeg.
int decodeJpeg(const TwvCodec *codec, const unsigned char *stream, unsigned long size,
               unsigned char *out)
{
    jpeg_decompress_struct info;
    JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpegErrorExit;
    err.mgr.output_message = jpegSilence;
    // A nonzero return means a fatal libjpeg error jumped here; the decoder is destroyed and the
    // stream is reported as unreadable (-2).
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return -2;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, stream, size);
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return -2;
    }
    // Return codes: -2 for a stream libjpeg cannot read, -3 for a size or component count other
    // than expected, -4 for an incomplete image.
    if (static_cast<int>(info.image_width) != codec->w ||
        static_cast<int>(info.image_height) != codec->h) {
        jpeg_destroy_decompress(&info);
        return -3;
    }
    // Requesting RGB makes libjpeg convert grayscale sources too; out must hold 3·w·h bytes.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    if (info.output_components != 3) {
        jpeg_destroy_decompress(&info);
        return -3;
    }
    const std::size_t stride = 3 * static_cast<std::size_t>(codec->w);
    while (info.output_scanline < info.output_height) {
        // Each row is written straight into out at its scanline's offset.
        JSAMPROW row = out + stride * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1)
            break;
    }
    const bool complete = info.output_scanline == info.output_height;
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // libjpeg pads a truncated stream with grey and only warns; a short texture is a failure.
    if (!complete || err.mgr.num_warnings > 0)
        return -4;
    return 0;
}

} // namespace

// The bounds are truncated to integers, and the negated comparisons also reject NaN. range must
// count the values inclusively: smallest 0 and largest 1000, for example, need range 1001.
EwvCodec *new_ewv(int w, int h, float smallest, float largest, int range)
{
    if (!usableSize(w, h) || !(smallest >= 0.0f) || !(largest <= 65535.0f) || smallest > largest)
        return nullptr;
    const long lo = static_cast<long>(smallest);
    const long hi = static_cast<long>(largest);
    if (range != hi - lo + 1)
        return nullptr;
    return new (std::nothrow) EwvCodec{w, h, lo, hi};
}

// The stream is zlib data holding one big-endian 16-bit delta per sample; each sample is the
// previous one plus its delta modulo 65536, starting from 0. The two trailing ints are unused. On
// success *nbytes becomes the number of input bytes the zlib stream took; on a decoding failure
// out is filled with smallest again.
int dec_ewv(EwvCodec *handle, const unsigned char *stream, int *nbytes, float *out, int, int)
{
    if (!handle || !stream || !nbytes || *nbytes < 0 || !out)
        return -1;
    const long n = static_cast<long>(handle->w) * handle->h;
    // Prefilling leaves a flat tile even when inflateInit fails below.
    fillValue(out, n, static_cast<float>(handle->smallest));

    // Inflate piecewise so that only a small window is held beside the output.
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = const_cast<unsigned char *>(stream);
    z.avail_in = static_cast<uInt>(*nbytes);
    unsigned char chunk[8192];
    long k = 0; // samples finished
    unsigned prev = 0;
    // A sample's two bytes can fall into different chunks, so the high byte waits here until its
    // low byte arrives.
    int half = -1; // high byte of a sample split across chunks
    bool bad = false;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        const std::size_t got = sizeof chunk - z.avail_out;
        for (std::size_t i = 0; i < got; ++i) {
            if (half < 0) {
                half = chunk[i];
                continue;
            }
            if (k >= n) {
                bad = true; // more samples than the tile holds
                break;
            }
            const unsigned delta = (static_cast<unsigned>(half) << 8) | chunk[i];
            half = -1;
            // Deltas 0x0064 then 0xFFF6, for example, give 100 and then (100 + 65526) & 0xffff =
            // 90, so a delta above 32767 steps downward.
            prev = (prev + delta) & 0xffffu;
            // An out-of-range sample is still stored; the whole tile is refilled below anyway.
            if (static_cast<long>(prev) < handle->smallest ||
                static_cast<long>(prev) > handle->largest)
                bad = true;
            out[k++] = static_cast<float>(prev);
        }
        // No output, no input left and no stream end means the data is truncated and inflate can
        // make no further progress.
        if (bad || (got == 0 && z.avail_in == 0 && rc != Z_STREAM_END))
            break;
    }
    // Bytes after the zlib stream are not counted, so *nbytes tells the caller where the stream
    // ended.
    const int consumed = *nbytes - static_cast<int>(z.avail_in);
    inflateEnd(&z);
    // Success needs the stream end, exactly w·h samples and no dangling high byte.
    if (bad || rc != Z_STREAM_END || k != n || half >= 0) {
        fillValue(out, n, static_cast<float>(handle->smallest));
        return -2;
    }
    *nbytes = consumed;
    return 0;
}

// Clears the caller's pointer, so a repeated call deletes null, which does nothing.
void delete_ewv(EwvCodec **handle)
{
    if (handle) {
        delete *handle;
        *handle = nullptr;
    }
}

TwvCodec *new_twv(int w, int h)
{
    if (!usableSize(w, h))
        return nullptr;
    return new (std::nothrow) TwvCodec{w, h};
}

int dec_twv(TwvCodec *handle, const unsigned char *stream, int *nbytes, unsigned char *out, int,
            int)
{
    if (!handle || !stream || !nbytes || *nbytes <= 0 || !out)
        return -1;
    // Unlike dec_ewv, this leaves *nbytes unchanged; the whole buffer is handed to libjpeg.
    return decodeJpeg(handle, stream, static_cast<unsigned long>(*nbytes), out);
}

void delete_twv(TwvCodec **handle)
{
    if (handle) {
        delete *handle;
        *handle = nullptr;
    }
}
