// Viewer message 1: the URL of a newly loaded scene, for every viewer.
#pragma once

#include "ViewerProtocol.h"

constexpr unsigned char MSG_NURL = 1;

class msgNURL : public ViewerMsg {
public:
    // Own header: ID 1, vID 255 (every viewer), length set by write.
    explicit msgNURL(SoXtWebViewer *owner) : ViewerMsg(owner, MSG_NURL, 255, 0) {}
    ~msgNURL() override { delete[] url; }

    // The whole payload is the URL text; it is kept NUL-terminated until execute.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        delete[] url;
        url = nullptr;
        char *buffer = nullptr;
        if (readMsg(stream, buffer, received.length()) != 0) {
            delete[] buffer;
            return 1;
        }
        buffer[received.length()] = '\0';
        url = buffer;
        checkVID(received);
        return 0;
    }

    // Sends the viewer's current URL without terminator.
    int write(const Stream &stream) override;
    // Nothing to copy: write takes the viewer's URL. Returns 2.
    int set(const void *) override { return 2; }
    // Loads the received URL when addressed; the buffer is freed in every case.
    void execute() override;

    char *url = nullptr; // owned; null until the first read and after execute
};
