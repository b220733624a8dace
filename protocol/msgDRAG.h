// Viewer message 7: a dragger of the scene moved (its index and x offset), for every viewer.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_DRAG = 7;
constexpr int DRAG_LENGTH = 5;

// What callers pass to msgDRAG::set.
struct DragRecord {
    unsigned char index;
    float x;
};

class msgDRAG : public ViewerMsg {
public:
    explicit msgDRAG(SoXtWebViewer *owner) : ViewerMsg(owner, MSG_DRAG, 255, DRAG_LENGTH) {}

    // Exactly 5 bytes: the index and a big-endian float. Another length fails with 2 before
    // anything is read.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        if (received.length() != DRAG_LENGTH)
            return 2;
        unsigned char buf[DRAG_LENGTH];
        if (readFixed(stream, received, buf, DRAG_LENGTH) != 0)
            return 1;
        index = buf[0];
        x = wire::getF32(buf + 1);
        checkVID(received);
        return 0;
    }

    // Sends the stored index and offset.
    int write(const Stream &stream) override
    {
        unsigned char buf[DRAG_LENGTH];
        buf[0] = index;
        wire::putF32(buf + 1, x);
        return sendFrame(stream, buf, DRAG_LENGTH);
    }
    // data points to a DragRecord. Returns 2.
    int set(const void *data) override
    {
        const DragRecord *r = static_cast<const DragRecord *>(data);
        index = r->index;
        x = r->x;
        return 2;
    }
    // Moves the addressed viewer's dragger "dragger_<index>" to (x, 0, 0).
    void execute() override;

    unsigned char index = 0;
    float x = 0.0f;
};
