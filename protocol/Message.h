// Abstract base of every message type: its outgoing header and the read/write/set/execute contract.
#pragma once

#include "MsgHeader.h"

#include <ace/ACE.h>

#include <cstddef>
#include <new>
#include <string>

template <class Header> class Message {
public:
    using Stream = typename Header::StreamType;
    using HeaderType = Header;

    // The message's own outgoing header: its ID, default vID and default payload length.
    Message(unsigned char msgID, unsigned char vID, int length)
        : header(msgID, vID, length, CHANNEL_DATA)
    {
    }
    virtual ~Message() = default;

    Message(const Message &) = delete;
    Message &operator=(const Message &) = delete;

    // Consumes the payload of a received message whose header was read; 0 on success.
    virtual int read(const Stream &stream, const Header &received) = 0;
    // Sends the own header and a payload; 0 when both went out completely, else 1.
    virtual int write(const Stream &stream) = 0;
    // Copies caller data into the payload fields ahead of a send.
    virtual int set(const void *data) = 0;
    // Acts on the payload last read.
    virtual void execute() = 0;

    const Header &ownHeader() const { return header; }

    // While out is set, write() appends its frame to *out instead of sending it: a sender that
    // must never block queues the bytes itself. Null sends on the stream again.
    void captureInto(std::string *out) { capture_ = out; }

    // Allocates length + 1 bytes into buffer (owned by the caller, freed with delete[]) and
    // receives exactly length bytes. Returns 2 if the allocation failed, 1 if fewer bytes
    // arrived, else 0. The text is not terminated.
    static int readMsg(const Stream &stream, char *&buffer, const int &length)
    {
        buffer = nullptr;
        if (length < 0 || length > MAX_PAYLOAD_LENGTH)
            return 1;
        buffer = new (std::nothrow) char[static_cast<std::size_t>(length) + 1];
        if (buffer == nullptr)
            return 2;
        if (length == 0)
            return 0;
        return ACE::recv_n(stream.get_handle(), buffer, static_cast<std::size_t>(length)) == length
                   ? 0
                   : 1;
    }

protected:
    // Receives exactly expected payload bytes into buf; fails (1) without reading when the
    // received header announces any other length.
    static int readFixed(const Stream &stream, const Header &received, void *buf, int expected)
    {
        if (received.length() != expected)
            return 1;
        if (expected == 0)
            return 0;
        return ACE::recv_n(stream.get_handle(), buf, static_cast<std::size_t>(expected)) == expected
                   ? 0
                   : 1;
    }

    // Writes the own header with the given payload length, then the payload in one full send.
    int sendFrame(const Stream &stream, const void *payload, int length)
    {
        header.setLength(length);
        if (capture_ != nullptr) {
            unsigned char head[HEADER_WIRE_SIZE];
            header.encode(head);
            capture_->append(reinterpret_cast<const char *>(head), sizeof head);
            if (length > 0)
                capture_->append(static_cast<const char *>(payload),
                                 static_cast<std::size_t>(length));
            return 0;
        }
        if (header.write(stream) != 0)
            return 1;
        if (length == 0)
            return 0;
        return ACE::send_n(stream.get_handle(), payload, static_cast<std::size_t>(length)) == length
                   ? 0
                   : 1;
    }

    Header header;

private:
    std::string *capture_ = nullptr;
};
