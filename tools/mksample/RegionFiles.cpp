// Files of the data server's layout: directories, raw bytes, PPM, XPM and elevation tiles.
#include "tools/mksample/RegionFiles.h"

#include <sys/stat.h>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

namespace regionfiles {

namespace {

// The running tool's name, for messages of whichever tool links this file.
const char *tool()
{
    // program_invocation_short_name is the glibc variable holding the last path component of
    // argv[0], so messages name whichever tool was run.
    return program_invocation_short_name;
}

} // namespace

// Creates each prefix that ends just before a '/', then the whole path. For "a/b" that is
// mkdir("a") and then mkdir("a/b"). Starting at 1 avoids an empty prefix for an absolute path.
// EEXIST is accepted, so running it again over existing directories succeeds.
bool makeDirs(const std::string &path)
{
    for (std::size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/')
            continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "%s: cannot create %s: %s\n", tool(), part.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool writeBytes(const std::string &path, const void *data, std::size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", tool(), path.c_str(),
                     std::strerror(errno));
        return false;
    }
    // fclose runs even after a short write, so the handle is always released. A failing fclose
    // also catches buffered data that could not be flushed.
    const bool ok = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "%s: cannot write %s\n", tool(), path.c_str());
        return false;
    }
    return true;
}

bool writeVector(const std::string &path, const std::vector<unsigned char> &bytes)
{
    return writeBytes(path, bytes.data(), bytes.size());
}

bool writePPM(const std::string &path, int width, int height, const std::vector<unsigned char> &rgb)
{
    // Binary PPM header with maxval 255. rgb should hold width*height*3 bytes, and they are
    // appended after the header unchanged.
    std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes.append(reinterpret_cast<const char *>(rgb.data()), rgb.size());
    return writeBytes(path, bytes.data(), bytes.size());
}

bool writeXPM(const std::string &path, int width, int height, const std::vector<unsigned char> &rgb)
{
    // Each pixel's colour is cut to 16 levels per channel by rounding (v*15+127)/255, so 200
    // becomes 12. The three levels are packed into a 12-bit key.
    std::vector<int> colourOf(static_cast<std::size_t>(width) * height);
    std::map<int, int> index;
    for (std::size_t i = 0; i < colourOf.size(); ++i) {
        int key = 0;
        for (int k = 0; k < 3; ++k)
            key = key * 16 + (rgb[i * 3 + k] * 15 + 127) / 255;
        auto found = index.find(key);
        if (found == index.end())
            found = index.emplace(key, static_cast<int>(index.size())).first;
        colourOf[i] = found->second;
    }
    // Printable characters except the quote and the backslash.
    std::string alphabet;
    // Runs from '#' to '~' without the backslash, which leaves 91 characters. This also leaves out
    // the double quote, which would end an XPM string.
    for (char c = '#'; c <= '~'; ++c) {
        if (c != '\\')
            alphabet += c;
    }
    const std::size_t radix = alphabet.size();
    if (index.size() > radix * radix)
        return false;
    // Two base-91 digits: index 100 becomes alphabet[1] followed by alphabet[9].
    auto code = [&](int i) {
        return std::string{alphabet[static_cast<std::size_t>(i) / radix],
                           alphabet[static_cast<std::size_t>(i) % radix]};
    };
    std::string out = "/* XPM */\nstatic char *map[] = {\n";
    // XPM values line: width, height, number of colours, and 2 characters per pixel.
    out += "\"" + std::to_string(width) + " " + std::to_string(height) + " " +
           std::to_string(index.size()) + " 2\",\n";
    for (const auto &[key, i] : index) {
        char colour[8];
        // Multiplying by 17 maps levels 0..15 back onto 0..255, so level 12 is written as 0xcc.
        std::snprintf(colour, sizeof colour, "#%02x%02x%02x", (key >> 8 & 15) * 17,
                      (key >> 4 & 15) * 17, (key & 15) * 17);
        out += "\"" + code(i) + " c " + colour + "\",\n";
    }
    for (int y = 0; y < height; ++y) {
        out += '"';
        for (int x = 0; x < width; ++x)
            out += code(colourOf[static_cast<std::size_t>(y) * width + x]);
        // The last pixel row gets no trailing comma before the closing "};".
        out += y + 1 < height ? "\",\n" : "\"\n";
    }
    out += "};\n";
    return writeBytes(path, out.data(), out.size());
}

std::vector<unsigned char> demTile(int n, const std::vector<std::uint16_t> &samples)
{
    // Builds an 8-byte header: n big-endian in bytes 0..3, and bytes 4..7 left zero by the
    // initialiser. Each sample follows as two bytes, high byte first.
    std::vector<unsigned char> dem(8 + 2 * samples.size(), 0);
    for (int k = 0; k < 4; ++k)
        dem[static_cast<std::size_t>(k)] =
            static_cast<unsigned char>(static_cast<std::uint32_t>(n) >> (24 - 8 * k));
    for (std::size_t k = 0; k < samples.size(); ++k) {
        dem[8 + 2 * k] = static_cast<unsigned char>(samples[k] >> 8);
        dem[9 + 2 * k] = static_cast<unsigned char>(samples[k] & 0xff);
    }
    return dem;
}

std::vector<unsigned char> dwvTile(int n, const std::vector<std::uint16_t> &samples)
{
    // No samples gives an empty result, the same as a compression failure.
    if (samples.empty())
        return {};
    std::vector<unsigned char> deltas(2 * samples.size());
    unsigned previous = 0;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // Each sample is stored as its difference from the previous one, modulo 65536, with the
        // first taken against 0. The sequence 1000, 990 gives 0x03e8, 0xfff6.
        const unsigned d = (samples[k] - previous) & 0xffffu;
        deltas[2 * k] = static_cast<unsigned char>(d >> 8);
        deltas[2 * k + 1] = static_cast<unsigned char>(d & 0xff);
        previous = samples[k];
    }
    const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
    // The header holds n twice, then the lowest and highest sample, each as 16 bits big-endian.
    const unsigned header[4] = {static_cast<unsigned>(n), static_cast<unsigned>(n), *lo, *hi};
    // compressBound gives the worst-case output size. compress2 then sets size to the actual
    // length, and resize trims the vector to it.
    uLongf size = compressBound(static_cast<uLong>(deltas.size()));
    std::vector<unsigned char> out(8 + size);
    for (int k = 0; k < 4; ++k) {
        out[static_cast<std::size_t>(2 * k)] = static_cast<unsigned char>(header[k] >> 8);
        out[static_cast<std::size_t>(2 * k + 1)] = static_cast<unsigned char>(header[k] & 0xff);
    }
    if (compress2(out.data() + 8, &size, deltas.data(), static_cast<uLong>(deltas.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    out.resize(8 + size);
    return out;
}

} // namespace regionfiles
