// Viewer message 6: a slave's quick synchronisation request; its counterparts answer with a camera.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_QSYNC = 6;

class msgQSYNC : public ViewerMsg {
public:
    msgQSYNC(SoXtWebViewer *owner, unsigned char ownVID) : ViewerMsg(owner, MSG_QSYNC, ownVID, 1) {}

    // Exactly one byte: the sender's vID (not used by the receiver).
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        if (readFixed(stream, received, &sender, 1) != 0)
            return 1;
        checkVID(received);
        return 0;
    }

    // Sends the viewer's own vID.
    int write(const Stream &stream) override;
    // data points to a byte (overwritten by write).
    int set(const void *data) override
    {
        sender = *static_cast<const unsigned char *>(data);
        return 0;
    }
    // Answers with the viewer's camera when addressed.
    void execute() override;

    unsigned char sender = 0;
};
