// Viewer message 0: the camera (position and orientation) of a viewer.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_CAMP = 0;
constexpr int CAMP_LENGTH = 28;

class msgCAMP : public ViewerMsg {
public:
    // Own header: ID 0, the viewer's own vID, 28 payload bytes.
    msgCAMP(SoXtWebViewer *owner, unsigned char ownVID)
        : ViewerMsg(owner, MSG_CAMP, ownVID, CAMP_LENGTH)
    {
    }

    // Exactly 28 bytes: position x, y, z and the quaternion q0..q3, big-endian floats.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        unsigned char buf[CAMP_LENGTH];
        if (readFixed(stream, received, buf, CAMP_LENGTH) != 0)
            return 1;
        for (int i = 0; i < 3; ++i)
            position[i] = wire::getF32(buf + 4 * i);
        for (int i = 0; i < 4; ++i)
            orientation[i] = wire::getF32(buf + 12 + 4 * i);
        checkVID(received);
        return 0;
    }

    // Sends the viewer's current camera.
    int write(const Stream &stream) override;
    // Copies the viewer's current camera into the payload; data is ignored.
    int set(const void *data) override;
    // Applies the received camera (exactly when addressed, partially otherwise).
    void execute() override;

    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};
    // The viewer's own camera, read while a received camera is applied.
    float ownPosition[3] = {0, 0, 0};
    float ownOrientation[4] = {0, 0, 0, 1};
};
