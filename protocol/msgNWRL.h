// Viewer message 3: a new world area (west, north, east-west and north-south extent, minutes).
#pragma once

#include "ViewerProtocol.h"

#include <cstring>

constexpr unsigned char MSG_NWRL = 3;
constexpr int NWRL_LENGTH = 8;

class msgNWRL : public ViewerMsg {
public:
    msgNWRL(SoXtWebViewer *owner, unsigned char ownVID)
        : ViewerMsg(owner, MSG_NWRL, ownVID, NWRL_LENGTH)
    {
    }

    // Exactly 8 bytes: four big-endian unsigned 16-bit values.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        unsigned char buf[NWRL_LENGTH];
        if (readFixed(stream, received, buf, NWRL_LENGTH) != 0)
            return 1;
        for (int i = 0; i < 4; ++i)
            area[i] = wire::getU16(buf + 2 * i);
        checkVID(received);
        return 0;
    }

    // Sends the viewer's worldArea.
    int write(const Stream &stream) override;
    // data points to four unsigned 16-bit values (8 bytes), copied into the payload.
    int set(const void *data) override
    {
        std::memcpy(area, data, sizeof area);
        return 0;
    }
    // Builds the world for the received area when addressed.
    void execute() override;

    unsigned short area[4] = {0, 0, 0, 0};
};
