// Big-endian encoding and decoding of wire and file fields, independent of the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>

namespace wire {

inline void putU8(unsigned char *p, std::uint8_t v)
{
    p[0] = v;
}

// The most significant byte comes first: 0x1234 is written as 0x12, 0x34.
inline void putU16(unsigned char *p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

inline void putU32(unsigned char *p, std::uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Signed values travel as their two's-complement bit pattern, so -2 is sent as 0xFFFE.
inline void putI16(unsigned char *p, std::int16_t v)
{
    putU16(p, static_cast<std::uint16_t>(v));
}
inline void putI32(unsigned char *p, std::int32_t v)
{
    putU32(p, static_cast<std::uint32_t>(v));
}

// IEEE 754 single precision, sent as its 32-bit pattern.
inline void putF32(unsigned char *p, float v)
{
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof v, "float must be 32 bits");
    // memcpy moves the float's bit pattern without reading it through an integer pointer.
    std::memcpy(&bits, &v, sizeof bits);
    putU32(p, bits);
}

inline std::uint8_t getU8(const unsigned char *p)
{
    return p[0];
}

inline std::uint16_t getU16(const unsigned char *p)
{
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t getU32(const unsigned char *p)
{
    // Each byte is widened to 32 bits before shifting, so a first byte of 0x80 or more is not
    // shifted into an int's sign bit.
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline std::int16_t getI16(const unsigned char *p)
{
    // Reverses putI16, so 0xFFFE reads as -2.
    return static_cast<std::int16_t>(getU16(p));
}
inline std::int32_t getI32(const unsigned char *p)
{
    return static_cast<std::int32_t>(getU32(p));
}

inline float getF32(const unsigned char *p)
{
    const std::uint32_t bits = getU32(p);
    float v;
    // Rebuilds the float from the bit pattern that putF32 sent.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace wire
