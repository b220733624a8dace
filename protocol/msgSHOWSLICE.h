// Viewer message 21: the variable a master shows on its horizontal slice (-1 removes it).
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_SHOWSLICE = 21;

class msgSHOWSLICE : public ViewerMsg {
public:
    msgSHOWSLICE(SoXtWebViewer *owner, unsigned char ownVID)
        : ViewerMsg(owner, MSG_SHOWSLICE, ownVID, 1)
    {
    }

    // Exactly one byte: the variable index, signed.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        unsigned char b;
        if (readFixed(stream, received, &b, 1) != 0)
            return 1;
        variable = static_cast<signed char>(b);
        checkVID(received);
        return 0;
    }

    // Sends the stored index.
    int write(const Stream &stream) override
    {
        const unsigned char b = static_cast<unsigned char>(variable);
        return sendFrame(stream, &b, 1);
    }
    // data points to a byte: the index as a signed 8-bit value.
    int set(const void *data) override
    {
        variable = static_cast<signed char>(*static_cast<const unsigned char *>(data));
        return 0;
    }
    // Shows the received variable's slice when addressed.
    void execute() override;

    signed char variable = -1;
};
