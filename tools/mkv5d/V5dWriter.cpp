// Writer of tagged v5d weather files: header items and compressed grid records.
#include "tools/mkv5d/V5dWriter.h"

#include "protocol/ByteOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace v5dwrite {

// Appends the four bytes that wire::putI32 produces for value.
void Bytes::i32(int value)
{
    unsigned char b[4];
    wire::putI32(b, value);
    data.insert(data.end(), b, b + 4);
}

void Bytes::f32(float value)
{
    unsigned char b[4];
    wire::putF32(b, value);
    data.insert(data.end(), b, b + 4);
}

void Bytes::u16(unsigned value)
{
    unsigned char b[2];
    wire::putU16(b, static_cast<std::uint16_t>(value));
    data.insert(data.end(), b, b + 2);
}

void Bytes::u8(unsigned value)
{
    data.push_back(static_cast<unsigned char>(value));
}

// Always appends exactly fieldSize bytes: the first bytes of value, then NULs. A longer text is
// cut, and a fieldSize of 0 or less appends nothing.
void Bytes::text(const std::string &value, int fieldSize)
{
    for (int i = 0; i < fieldSize; i++)
        data.push_back(i < static_cast<int>(value.size())
                           ? static_cast<unsigned char>(value[static_cast<size_t>(i)])
                           : 0);
}

void Bytes::append(const Bytes &other)
{
    data.insert(data.end(), other.data.begin(), other.data.end());
}

// The length written counts only the content bytes, not the eight bytes of tag and length in front
// of them.
void Bytes::item(int tag, const Bytes &content)
{
    i32(tag);
    i32(static_cast<int>(content.data.size()));
    append(content);
}

namespace {

Bytes one(int value)
{
    Bytes b;
    b.i32(value);
    return b;
}

// Content of an item that belongs to one variable or one time step: the index first, then the
// value.
Bytes pair(int index, int value)
{
    Bytes b;
    b.i32(index);
    b.i32(value);
    return b;
}

Bytes floatList(const std::vector<float> &values)
{
    Bytes b;
    b.i32(static_cast<int>(values.size()));
    for (float f : values)
        b.f32(f);
    return b;
}

} // namespace

// Writes the fixed identifier word and a zero word, then the items. The counts, grid size and
// compression mode come before the per-variable and per-step items, and the end tag 9999 comes
// last.
Bytes taggedHeader(const Description &d)
{
    Bytes h;
    h.i32(0x5635440A);
    h.i32(0);
    Bytes version;
    version.text("4.2a", 10);
    h.item(1000, version);
    h.item(1001, one(static_cast<int>(d.dates.size())));
    h.item(1002, one(static_cast<int>(d.variables.size())));
    h.item(1004, one(d.rows));
    h.item(1005, one(d.columns));
    h.item(1014, one(d.compressMode));
    // Each of the four items for a variable starts with that variable's index in d.variables.
    for (size_t i = 0; i < d.variables.size(); i++) {
        const Variable &v = d.variables[i];
        const int var = static_cast<int>(i);
        Bytes name;
        name.i32(var);
        name.text(v.name, 10);
        h.item(1003, name);
        Bytes units;
        units.i32(var);
        units.text(v.units, 20);
        h.item(1015, units);
        h.item(1007, pair(var, v.levels));
        h.item(1008, pair(var, v.lowLevel));
    }
    for (size_t t = 0; t < d.dates.size(); t++) {
        // The number of steps is d.dates.size(). A step with no entry in d.times gets time 0.
        h.item(1010, pair(static_cast<int>(t), t < d.times.size() ? d.times[t] : 0));
        h.item(1011, pair(static_cast<int>(t), d.dates[t]));
    }
    h.item(2000, one(d.verticalSystem));
    h.item(2100, floatList(d.verticalArgs));
    h.item(3000, one(d.projection));
    h.item(3100, floatList(d.projArgs));
    Bytes padding;
    // The content of the end item is eight NUL bytes.
    padding.text("", 8);
    h.item(9999, padding);
    return h;
}

Bytes gridRecord(const Description &d, int var, const float *values)
{
    // var must index d.variables, and values must hold levels × rows × columns floats, one block
    // of rows × columns per level.
    const int nl = d.variables[static_cast<size_t>(var)].levels;
    const int perLevel = d.rows * d.columns;
    // Scale 1 and offset 0 per level. Mode 4 writes these defaults unchanged.
    std::vector<float> ga(static_cast<size_t>(nl), 1.0f), gb(static_cast<size_t>(nl), 0.0f);
    // Example: in mode 1 the codes 0..254 carry values, and code 255 is the missing marker written
    // below.
    const int steps = d.compressMode == 1 ? 254 : 65534; // the top code marks missing
    if (d.compressMode != 4) {
        for (int l = 0; l < nl; l++) {
            float lo = 1e30f, hi = -1e30f;
            for (int i = 0; i < perLevel; i++) {
                const float v = values[l * perLevel + i];
                // Missing values take no part in a level's range.
                if (v >= 1e30f)
                    continue;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
            // A level whose values are all missing ends with lo above hi, so its offset becomes 0.
            if (lo > hi)
                lo = hi = 0.0f;
            // A flat level gets scale 1, which avoids a division by zero. Example: mode 1 with lo
            // 10 and hi 20 gives scale 10/254 and offset 10.
            ga[static_cast<size_t>(l)] = hi > lo ? (hi - lo) / static_cast<float>(steps) : 1.0f;
            gb[static_cast<size_t>(l)] = lo;
        }
    }
    Bytes r;
    // All scales for the levels come first, then all offsets, level by level.
    for (float a : ga)
        r.f32(a);
    for (float b : gb)
        r.f32(b);
    for (int l = 0; l < nl; l++) {
        for (int i = 0; i < perLevel; i++) {
            const float v = values[l * perLevel + i];
            if (d.compressMode == 4) {
                r.f32(v);
                continue;
            }
            // Starts as the missing code, steps + 1.
            unsigned code = static_cast<unsigned>(steps + 1);
            if (v < 1e30f) {
                // Example: v 15 with offset 10 and scale 10/254 gives q = 127, so the code is 127.
                // The clamp keeps any rounding overshoot within 0..steps, so a present value can
                // never take the missing code.
                const float q = (v - gb[static_cast<size_t>(l)]) / ga[static_cast<size_t>(l)];
                code =
                    static_cast<unsigned>(std::clamp(std::lround(q), 0L, static_cast<long>(steps)));
            }
            // Mode 1 stores one byte per value. Every other mode except 4 stores two bytes.
            if (d.compressMode == 1)
                r.u8(code);
            else
                r.u16(code);
        }
    }
    return r;
}

// The file is closed even when the write fails. The result of fclose counts too, because buffered
// data can still fail at close.
bool writeFile(const std::string &path, const Bytes &bytes)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = bytes.data.empty() ||
                    std::fwrite(bytes.data.data(), 1, bytes.data.size(), f) == bytes.data.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace v5dwrite
