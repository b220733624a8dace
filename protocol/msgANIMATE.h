// Viewer message 20: a master's weather animation state (time step, plus 100 while running).
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_ANIMATE = 20;
// Added to the time step while the animation runs.
constexpr int ANIMATE_RUNNING = 100;

class msgANIMATE : public ViewerMsg {
public:
    msgANIMATE(SoXtWebViewer *owner, unsigned char ownVID)
        : ViewerMsg(owner, MSG_ANIMATE, ownVID, 1)
    {
    }

    // Exactly one byte: the time step (0..99), plus 100 when the animation runs.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        if (readFixed(stream, received, &state, 1) != 0)
            return 1;
        checkVID(received);
        return 0;
    }

    // Sends the viewer's time step, plus 100 while it animates.
    int write(const Stream &stream) override;
    // data points to a byte (overwritten by write).
    int set(const void *data) override
    {
        state = *static_cast<const unsigned char *>(data);
        return 0;
    }
    // Applies the received animation state when addressed.
    void execute() override;

    unsigned char state = 0;
};
