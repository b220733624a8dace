// Viewer message 22: the variable and level of the isosurfaces a master shows.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_SHOWISO = 22;
constexpr int SHOWISO_LENGTH = 5;

// What callers pass to msgSHOWISO::set.
struct ShowIsoRecord {
    const int *variable; // only its low byte is sent
    const float *level;
};

class msgSHOWISO : public ViewerMsg {
public:
    msgSHOWISO(SoXtWebViewer *owner, unsigned char ownVID)
        : ViewerMsg(owner, MSG_SHOWISO, ownVID, SHOWISO_LENGTH)
    {
    }

    // Exactly 5 bytes: the variable index (unsigned; a sent -1 arrives as 255) and the level.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        unsigned char buf[SHOWISO_LENGTH];
        if (readFixed(stream, received, buf, SHOWISO_LENGTH) != 0)
            return 1;
        variable = buf[0];
        level = wire::getF32(buf + 1);
        checkVID(received);
        return 0;
    }

    // Sends the stored index and level.
    int write(const Stream &stream) override
    {
        unsigned char buf[SHOWISO_LENGTH];
        buf[0] = variable;
        wire::putF32(buf + 1, level);
        return sendFrame(stream, buf, SHOWISO_LENGTH);
    }
    // data points to a ShowIsoRecord.
    int set(const void *data) override
    {
        const ShowIsoRecord *r = static_cast<const ShowIsoRecord *>(data);
        variable = static_cast<unsigned char>(*r->variable & 0xFF);
        level = *r->level;
        return 0;
    }
    // Shows the received variable's isosurfaces when addressed.
    void execute() override;

    unsigned char variable = 255;
    float level = 0.0f;
};
