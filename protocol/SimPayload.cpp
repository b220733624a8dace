// Payload layouts of the simulation messages: decoding and encoding.
#include "protocol/SimPayload.h"

#include "protocol/ByteOrder.h"

#include <cstring>

namespace wire {

// The 64-bit pattern goes out as two putU32 halves, high half first, so a double uses the same
// byte order as the 32-bit fields.
void putF64(unsigned char *p, double v)
{
    std::uint64_t bits;
    static_assert(sizeof bits == sizeof v, "double must be 64 bits");
    std::memcpy(&bits, &v, sizeof bits);
    putU32(p, static_cast<std::uint32_t>(bits >> 32));
    putU32(p + 4, static_cast<std::uint32_t>(bits));
}

double getF64(const unsigned char *p)
{
    // Reassembles the halves in the order putF64 wrote them.
    const std::uint64_t bits = (std::uint64_t(getU32(p)) << 32) | getU32(p + 4);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

} // namespace wire

// Each ID maps to its fields in wire order, as {kind byte, name, number of doubles};
// decodeSimPayload and encodeSimPayload both follow this table, so a change here changes both
// directions at once.
bool simLayout(unsigned char id, SimLayout &layout)
{
    switch (id) {
    case MSG_NGRND:
        layout = {true, true, 2};
        return true;
    case MSG_NAIRB:
    case MSG_CSUPD:
        layout = {true, true, 0};
        return true;
    case MSG_ABUPD:
        layout = {true, true, 3};
        return true;
    case MSG_ABMOVE: // no class byte: the payload starts with the name
        layout = {false, true, 5};
        return true;
    case MSG_SHOW:
    case MSG_HIDE:
    case MSG_FOLLOW:
        layout = {false, true, 0};
        return true;
    case MSG_PAUSE:
    case MSG_RESUME:
        layout = {false, false, 0};
        return true;
    default:
        return false;
    }
}

bool decodeSimPayload(unsigned char id, const unsigned char *p, std::size_t n, SimReport &report)
{
    SimLayout layout;
    if (!simLayout(id, layout))
        return false;
    std::size_t pos = 0;
    // Reset first so fields the layout omits keep their defaults.
    report = SimReport();
    if (layout.kind) {
        if (n < 1)
            return false;
        report.kind = p[0];
        pos = 1;
    }
    if (layout.name) {
        // The n > pos guard keeps memchr from being called with a zero length.
        const void *nul = n > pos ? std::memchr(p + pos, '\0', n - pos) : nullptr;
        if (nul == nullptr)
            return false;
        report.name = reinterpret_cast<const char *>(p + pos);
        // pos moves just past the NUL. Example: a kind byte, then "AB" and its NUL, gives pos = 4;
        // ID 12 then needs 24 more bytes, so n must be at least 28.
        pos = static_cast<std::size_t>(static_cast<const unsigned char *>(nul) - p) + 1;
    }
    // pos never exceeds n here, so the subtraction cannot wrap.
    if (n - pos < static_cast<std::size_t>(layout.doubles) * 8)
        return false;
    for (int i = 0; i < layout.doubles; ++i)
        report.values[i] = wire::getF64(p + pos + 8 * static_cast<std::size_t>(i));
    return true;
}

// Fields are written in the same order decodeSimPayload reads them.
std::vector<unsigned char> encodeSimPayload(unsigned char id, unsigned char kind,
                                            const std::string &name, const double *values)
{
    std::vector<unsigned char> out;
    SimLayout layout;
    if (!simLayout(id, layout))
        return out;
    if (layout.kind)
        out.push_back(kind);
    if (layout.name) {
        out.insert(out.end(), name.begin(), name.end());
        out.push_back('\0');
    }
    for (int i = 0; i < layout.doubles; ++i) {
        unsigned char b[8];
        wire::putF64(b, values[i]);
        out.insert(out.end(), b, b + 8);
    }
    return out;
}
