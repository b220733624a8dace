// Writer of tagged v5d weather files, for the sample-data tool and the reader's tests.
#pragma once

#include <string>
#include <vector>

namespace v5dwrite {

// A growing big-endian byte buffer.
class Bytes {
public:
    void i32(int value);
    void f32(float value);
    void u16(unsigned value);
    void u8(unsigned value);
    // A text in a fixed-size field, padded with NULs (cut to the field).
    void text(const std::string &value, int fieldSize);
    void append(const Bytes &other);
    // One tagged header item: tag, length of content, content.
    void item(int tag, const Bytes &content);

    std::vector<unsigned char> data;
};

struct Variable {
    std::string name;
    std::string units;
    int levels = 1;
    int lowLevel = 0;
};

// What a tagged file describes. Dates are YYDDD, times HHMMSS, one per step.
struct Description {
    int rows = 2;
    int columns = 2;
    int compressMode = 1;
    std::vector<Variable> variables;
    std::vector<int> dates;
    std::vector<int> times;
    int verticalSystem = 0;
    std::vector<float> verticalArgs{0.0f, 1.0f};
    int projection = 0;
    std::vector<float> projArgs{50.0f, 100.0f, 1.0f, 1.0f};
};

// The identifier and the tagged header up to and including the end tag.
Bytes taggedHeader(const Description &d);

// One grid record of variable var: per-level scales and offsets, then the stored values.
// values hold rows x columns x levels floats (row fastest); 1.0e35 or more is missing.
Bytes gridRecord(const Description &d, int var, const float *values);

// Writes bytes to path; false on any failure.
bool writeFile(const std::string &path, const Bytes &bytes);

} // namespace v5dwrite
