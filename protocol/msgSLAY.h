// Viewer message 2: the texture layer shown by a master viewer.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_SLAY = 2;

class msgSLAY : public ViewerMsg {
public:
    msgSLAY(SoXtWebViewer *owner, unsigned char ownVID) : ViewerMsg(owner, MSG_SLAY, ownVID, 1) {}

    // Exactly one byte: the layer index, signed; -1 means none.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        unsigned char b;
        if (readFixed(stream, received, &b, 1) != 0)
            return 1;
        layer = static_cast<signed char>(b);
        checkVID(received);
        return 0;
    }

    // Sends the viewer's current layer.
    int write(const Stream &stream) override;
    // data points to an int; its low byte is stored.
    int set(const void *data) override
    {
        layer = static_cast<signed char>(*static_cast<const int *>(data) & 0xFF);
        return 0;
    }
    // Switches to the received layer when addressed.
    void execute() override;

    signed char layer = -1;
};
