// Frame layout of the collaboration link as the gateway handles it: the 10-byte header, the
// control messages the collaboration server itself sends or answers, and big-endian helpers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace parlo::wire {

// channel type (4), length = payload + 2 (4), msgID (1), vID (1)
constexpr std::size_t HEADER_SIZE = 10;
// Frames announcing more than this are a broken peer (the control centre's own limit).
constexpr std::int32_t MAX_PAYLOAD = 16 * 1024 * 1024;
constexpr std::int32_t CHANNEL_QUERY = 30;
constexpr std::int32_t CHANNEL_DATA = 31;
// The mode query and its answer (vID 10 master, 11 slave).
constexpr unsigned char MODE_QUERY_ID = 1;
constexpr unsigned char MODE_MASTER = 10;
constexpr unsigned char MODE_SLAVE = 11;
// Control messages (vID 0) between a participant and the collaboration server itself: the notice
// that the application's master left, and a participant's request to take the master's role.
constexpr unsigned char MASTER_LEFT_ID = 5;
constexpr unsigned char TAKE_CONTROL_ID = 6;

inline std::int32_t getI32(const unsigned char *p)
{
    return static_cast<std::int32_t>((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
                                     (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]));
}

inline void putI32(unsigned char *p, std::int32_t v)
{
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}

inline std::uint64_t getU64(const unsigned char *p)
{
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

inline void putU64(unsigned char *p, std::uint64_t v)
{
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v);
        v >>= 8;
    }
}

// Bytes read from one participant per turn, so that one busy sender cannot starve the rest.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// The size of the frame starting at p when n bytes of it are there: 0 while it is incomplete,
// -1 when its header announces a length no peer may send.
inline long frameSize(const unsigned char *p, std::size_t n)
{
    if (n < HEADER_SIZE)
        return 0;
    const std::int32_t wireLength = getI32(p + 4);
    if (wireLength < 2 || wireLength - 2 > MAX_PAYLOAD)
        return -1;
    const std::size_t size = HEADER_SIZE + static_cast<std::size_t>(wireLength - 2);
    return n < size ? 0 : static_cast<long>(size);
}

// A header without payload.
inline void header(unsigned char *out, std::int32_t channel, unsigned char msgID, unsigned char vID)
{
    putI32(out, channel);
    putI32(out + 4, 2);
    out[8] = msgID;
    out[9] = vID;
}

} // namespace parlo::wire
