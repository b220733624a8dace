// Control message 0: the master started a viewer with this ID; slaves start one with the same ID.
#pragma once

#include "ControlMessage.h"

template <class Header> class msgVSPWD : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 0;
    static constexpr int LENGTH = 1;

    explicit msgVSPWD(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, LENGTH) {}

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
    // An ID that already runs is refused by spawnNewViewer, so nothing starts twice. Only a
    // single-bit ID names a viewer: 0 would make a slave pick an ID of its own.
    void execute() override
    {
        if (viewerID != 0 && (viewerID & (viewerID - 1)) == 0)
            this->center->spawnNewViewer(viewerID);
    }

    unsigned char viewerID = 0;
};
