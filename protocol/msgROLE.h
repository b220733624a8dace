// Viewer message 8: the control centre tells one of its viewers its role in the collaboration
// while it runs. Sent only by a control centre to its own viewers, addressed to the viewer's ID,
// never passed to the collaboration system.
//
// Payload: one byte. ROLE_MASTER: this participant leads now; the viewer shows the master's
// buttons and dialogs and announces its changes. ROLE_FOLLOWER: the master left; the viewer
// takes the next state a leader publishes as if it were its first.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_ROLE = 8;
constexpr unsigned char ROLE_MASTER = 0;
constexpr unsigned char ROLE_FOLLOWER = 1;

class msgROLE : public ViewerMsg {
public:
    msgROLE(SoXtWebViewer *owner, unsigned char ownVID) : ViewerMsg(owner, MSG_ROLE, ownVID, 1) {}

    int read(const Stream &stream, const ViewerHeader &received) override
    {
        if (readFixed(stream, received, &role, 1) != 0)
            return 1;
        checkVID(received);
        return 0;
    }
    int write(const Stream &stream) override { return sendFrame(stream, &role, 1); }
    // data points to the role byte.
    int set(const void *data) override
    {
        role = *static_cast<const unsigned char *>(data);
        return 0;
    }
    // Takes the role when addressed; other values are ignored.
    void execute() override;

    unsigned char role = ROLE_FOLLOWER;
};
