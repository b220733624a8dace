// Payload layouts of the simulation messages (IDs 10 to 19): decoding bounded by the bytes
// received, and encoding for the simulation engine and the viewer's follow announcement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr unsigned char MSG_NGRND = 10;  // new ground object
constexpr unsigned char MSG_NAIRB = 11;  // new airborne object
constexpr unsigned char MSG_ABUPD = 12;  // airborne position update
constexpr unsigned char MSG_ABMOVE = 13; // airborne motion segment
constexpr unsigned char MSG_SHOW = 14;
constexpr unsigned char MSG_HIDE = 15;
constexpr unsigned char MSG_PAUSE = 16;
constexpr unsigned char MSG_RESUME = 17;
constexpr unsigned char MSG_CSUPD = 18; // class update
constexpr unsigned char MSG_FOLLOW = 19;

// Which fields a simulation message carries, in wire order: a kind byte, a NUL-terminated
// name, then doubles.
struct SimLayout {
    bool kind;
    bool name;
    int doubles;
};

// The layout of a simulation message ID; false for IDs outside 10 to 19.
bool simLayout(unsigned char id, SimLayout &layout);

// The fields of one simulation message as decoded from its payload.
struct SimReport {
    // SoStaticObj::Type (ID 10) or SoMovingObj::Class (IDs 11, 12, 18).
    unsigned char kind = 0;
    // Points into the decoded payload: valid while that payload lives. Empty when absent.
    const char *name = "";
    // ID 10: longitude, latitude (arc-minutes, longitude positive west); ID 12: longitude,
    // latitude, altitude; ID 13: longitude 1, latitude 1, longitude 2, latitude 2, duration (s).
    double values[5] = {0, 0, 0, 0, 0};
};

// Decodes the payload p of n bytes for message id. False (report unspecified) when the payload
// is too short for its fields or the name has no NUL inside it; bytes after the fields are
// ignored.
bool decodeSimPayload(unsigned char id, const unsigned char *p, std::size_t n, SimReport &report);

// The payload of message id with the given fields (those the layout does not carry are left
// out). values must hold as many doubles as the layout needs. Empty for an unknown id.
std::vector<unsigned char> encodeSimPayload(unsigned char id, unsigned char kind,
                                            const std::string &name, const double *values);

namespace wire {

// IEEE 754 double precision, sent as its 64-bit pattern.
void putF64(unsigned char *p, double v);
double getF64(const unsigned char *p);

} // namespace wire
