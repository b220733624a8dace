// Viewer message 4: asks the addressed viewer to publish its state for the viewer in the payload.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_SYNCR = 4;

class msgSYNCR : public ViewerMsg {
public:
    msgSYNCR(SoXtWebViewer *owner, unsigned char ownVID) : ViewerMsg(owner, MSG_SYNCR, ownVID, 1) {}

    // Exactly one byte: the vID of the viewer that is to receive the state.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        if (readFixed(stream, received, &target, 1) != 0)
            return 1;
        checkVID(received);
        return 0;
    }

    // Sends the byte stored last (viewers never send this message themselves).
    int write(const Stream &stream) override { return sendFrame(stream, &target, 1); }
    // data points to a byte.
    int set(const void *data) override
    {
        target = *static_cast<const unsigned char *>(data);
        return 0;
    }
    // Publishes the viewer's state to the requested vID when addressed.
    void execute() override;

    unsigned char target = 0;
};
