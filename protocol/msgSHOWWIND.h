// Viewer message 23: whether a master shows the wind arrows.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_SHOWWIND = 23;

class msgSHOWWIND : public ViewerMsg {
public:
    msgSHOWWIND(SoXtWebViewer *owner, unsigned char ownVID)
        : ViewerMsg(owner, MSG_SHOWWIND, ownVID, 1)
    {
    }

    // Exactly one byte: 1 shown, 0 not shown.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        if (readFixed(stream, received, &shown, 1) != 0)
            return 1;
        checkVID(received);
        return 0;
    }

    // Sends whether the viewer shows its wind arrows.
    int write(const Stream &stream) override;
    // data points to a byte (overwritten by write).
    int set(const void *data) override
    {
        shown = *static_cast<const unsigned char *>(data);
        return 0;
    }
    // Shows or removes the wind arrows when addressed.
    void execute() override;

    unsigned char shown = 0;
};
