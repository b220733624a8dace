// Control message 1: the master's viewer with this ID ended; slaves close theirs.
#pragma once

#include "ControlMessage.h"

template <class Header> class msgVKILD : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 1;
    static constexpr int LENGTH = 1;

    explicit msgVKILD(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, LENGTH) {}

    int read(const Stream &stream, const Header &received) override
    {
        return this->readFixed(stream, received, &viewerID, LENGTH);
    }
    int write(const Stream &stream) override { return this->sendFrame(stream, &viewerID, LENGTH); }
    int set(const void *data) override
    {
        viewerID = *static_cast<const unsigned char *>(data);
        return 0;
    }
    // An ID that is not running is ignored there.
    void execute() override { this->center->viewerClosed(viewerID); }

    unsigned char viewerID = 0;
};
