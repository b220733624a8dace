// Base of the control messages whose one-byte payload names a viewer ID.
#pragma once

#include "ControlMessage.h"

template <class Header, unsigned char MsgID>
class ViewerIDControlMessage : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = MsgID;
    static constexpr int LENGTH = 1;

    explicit ViewerIDControlMessage(ControlCenter *owner)
        : ControlMessage<Header>(owner, ID, 0, LENGTH)
    {
    }

    int read(const Stream &stream, const Header &received) override
    {
        return this->readFixed(stream, received, &viewerID, LENGTH);
    }
    int write(const Stream &stream) override { return this->sendFrame(stream, &viewerID, LENGTH); }
    // data points to the viewer ID byte.
    int set(const void *data) override
    {
        viewerID = *static_cast<const unsigned char *>(data);
        return 0;
    }

    unsigned char viewerID = 0;
};
