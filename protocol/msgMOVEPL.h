// Viewer message 24: a master moved a weather plane (its position and node name).
#pragma once

#include "ViewerProtocol.h"

#include <cstring>
#include <new>

constexpr unsigned char MSG_MOVEPL = 24;
// The position that precedes the name.
constexpr int MOVEPL_POSITION_SIZE = 4;

// What callers pass to msgMOVEPL::set.
struct MovePlaneRecord {
    const float *position;
    const char *name; // NUL-terminated
};

class msgMOVEPL : public ViewerMsg {
public:
    msgMOVEPL(SoXtWebViewer *owner, unsigned char ownVID) : ViewerMsg(owner, MSG_MOVEPL, ownVID, 0)
    {
    }
    ~msgMOVEPL() override { delete[] buffer; }

    // The announced length: a big-endian float and the name; kept NUL-terminated.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        delete[] buffer;
        buffer = nullptr;
        length = 0;
        char *data = nullptr;
        if (readMsg(stream, data, received.length()) != 0) {
            delete[] data;
            return 1;
        }
        data[received.length()] = '\0';
        buffer = data;
        length = received.length();
        checkVID(received);
        return 0;
    }

    // Sends the stored position and name.
    int write(const Stream &stream) override { return sendFrame(stream, buffer, length); }

    // data points to a MovePlaneRecord: the buffer becomes the float followed by the name
    // (no terminator sent). Returns 2 when no memory is left (nothing stored), else 0.
    int set(const void *data) override
    {
        const MovePlaneRecord *r = static_cast<const MovePlaneRecord *>(data);
        const std::size_t nameLength = r->name != nullptr ? std::strlen(r->name) : 0;
        if (nameLength > static_cast<std::size_t>(MAX_PAYLOAD_LENGTH - MOVEPL_POSITION_SIZE))
            return 2;
        char *copy = new (std::nothrow) char[MOVEPL_POSITION_SIZE + nameLength + 1];
        if (copy == nullptr)
            return 2;
        wire::putF32(reinterpret_cast<unsigned char *>(copy), *r->position);
        if (nameLength > 0)
            std::memcpy(copy + MOVEPL_POSITION_SIZE, r->name, nameLength);
        copy[MOVEPL_POSITION_SIZE + nameLength] = '\0';
        delete[] buffer;
        buffer = copy;
        length = MOVEPL_POSITION_SIZE + static_cast<int>(nameLength);
        header.setLength(length);
        return 0;
    }

    // Moves the addressed viewer's plane of that name; a payload without a whole position or
    // naming no plane is ignored.
    void execute() override;

    // The position, or 0 when the payload holds none.
    float position() const
    {
        return length >= MOVEPL_POSITION_SIZE
                   ? wire::getF32(reinterpret_cast<const unsigned char *>(buffer))
                   : 0.0f;
    }
    // The node name (empty when the payload holds none).
    const char *name() const
    {
        return length >= MOVEPL_POSITION_SIZE ? buffer + MOVEPL_POSITION_SIZE : "";
    }

    char *buffer = nullptr; // owned: position and name, NUL-terminated; null until read or set
    int length = 0;         // payload bytes in buffer
};
