// Viewer message 5: the state of a viewer (layer and scene source) for a newly started viewer.
#pragma once

#include "ViewerProtocol.h"

#include <ace/Message_Block.h>

#include <cstddef>
#include <new>
#include <string>

constexpr unsigned char MSG_SYNCI = 5;

// Kinds of scene source carried in byte 1 of the state.
constexpr unsigned char SYNC_KIND_NONE = 0;
constexpr unsigned char SYNC_KIND_URL = 1;   // URL text and one NUL follow
constexpr unsigned char SYNC_KIND_WORLD = 3; // the 8 bytes of a new-area message follow

// The fields of a state payload.
struct StateReport {
    signed char layer = -1; // -1: no layer
    unsigned char kind = SYNC_KIND_NONE;
    std::string url;      // SYNC_KIND_URL: the text up to its NUL or the payload's end
    bool hasArea = false; // SYNC_KIND_WORLD with all 8 bytes of the area
    unsigned short area[4] = {0, 0, 0, 0};
};

// Decodes a state payload of n bytes; false when it is shorter than layer and kind.
inline bool decodeState(const unsigned char *p, std::size_t n, StateReport &report)
{
    report = StateReport();
    if (n < 2)
        return false;
    report.layer = static_cast<signed char>(p[0]);
    report.kind = p[1];
    if (report.kind == SYNC_KIND_URL) {
        // The text ends at its NUL or, if the sender left it out, at the payload's end.
        const char *text = reinterpret_cast<const char *>(p + 2);
        std::size_t len = 0;
        while (2 + len < n && text[len] != '\0')
            ++len;
        report.url.assign(text, len);
    }
    if (report.kind == SYNC_KIND_WORLD && n >= 2 + 8) {
        report.hasArea = true;
        for (int i = 0; i < 4; ++i)
            report.area[i] = wire::getU16(p + 2 + 2 * i);
    }
    return true;
}

class msgSYNCI : public ViewerMsg {
public:
    msgSYNCI(SoXtWebViewer *owner, unsigned char ownVID) : ViewerMsg(owner, MSG_SYNCI, ownVID, 0) {}
    ~msgSYNCI() override { release(); }

    // Reads the announced length into a new message block. Running out of memory for it is
    // treated as a broken link, since the payload would otherwise be left in the stream.
    int read(const Stream &stream, const ViewerHeader &received) override
    {
        release();
        const int length = received.length();
        block = new (std::nothrow) ACE_Message_Block(static_cast<std::size_t>(length));
        if (block == nullptr || (length > 0 && block->base() == nullptr)) {
            release();
            return 1;
        }
        if (length > 0 && ACE::recv_n(stream.get_handle(), block->wr_ptr(),
                                      static_cast<std::size_t>(length)) != length) {
            release();
            return 1;
        }
        block->wr_ptr(static_cast<std::size_t>(length));
        checkVID(received);
        return 0;
    }

    // Builds the payload from the viewer's state: layer, kind, then URL or world area.
    int write(const Stream &stream) override;
    // Nothing to copy: write takes the viewer's state.
    int set(const void *) override { return 0; }
    // Applies the first state addressed to this viewer; releases the block in every case.
    void execute() override;

    ACE_Message_Block *block = nullptr; // owned; released after execute
    int firstSynch = 1;                 // cleared by the first addressed state message

private:
    void release()
    {
        if (block != nullptr)
            block->release();
        block = nullptr;
    }
};
