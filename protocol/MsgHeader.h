// The 10-byte message header: channel type, length, message ID and viewer set.
#pragma once

#include "ByteOrder.h"
#include "ChannelType.h"

#include <ace/ACE.h>

#include <cstddef>

// Payloads announcing more than this are treated as a broken link: nothing is allocated or
// read for them. Generous for every message of the system (the largest are scene URLs).
constexpr int MAX_PAYLOAD_LENGTH = 16 * 1024 * 1024;

// Wire layout: channel type (int32), length (int32, payload bytes + 2), msgID, vID.
constexpr std::size_t HEADER_WIRE_SIZE = 10;

template <class Stream> class MsgHeader {
public:
    using StreamType = Stream;

    MsgHeader(const unsigned char &msgID, const unsigned char &vID, const int &length,
              const ChannelType &channelType)
        : channelType_(channelType), length_(length), msgID_(msgID), vID_(vID)
    {
    }

    int length() const { return length_; }
    unsigned char msgID() const { return msgID_; }
    const unsigned char &vID() const { return vID_; }
    unsigned char &vID() { return vID_; }
    ChannelType channelType() const { return channelType_; }
    void setLength(const int &length) { length_ = length; }
    void setVID(const unsigned char &vID) { vID_ = vID; }
    void setMsgID(const unsigned char &msgID) { msgID_ = msgID; }

    // Blocks until the whole header has arrived. Returns 1 when fewer than 10 bytes arrive (the
    // peer closed or an error) or when the length is impossible (below 2 or beyond
    // MAX_PAYLOAD_LENGTH); the link is unusable then.
    int read(const Stream &stream)
    {
        unsigned char buf[HEADER_WIRE_SIZE];
        if (ACE::recv_n(stream.get_handle(), buf, sizeof buf) != static_cast<ssize_t>(sizeof buf))
            return 1;
        return decode(buf);
    }

    // Sends the header with the wire length (payload + 2). Returns 0 when all 10 bytes went out.
    int write(const Stream &stream) const
    {
        unsigned char buf[HEADER_WIRE_SIZE];
        encode(buf);
        return ACE::send_n(stream.get_handle(), buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)
                   ? 0
                   : 1;
    }

    void encode(unsigned char *buf) const
    {
        wire::putI32(buf, channelType_);
        wire::putI32(buf + 4, length_ + 2);
        wire::putU8(buf + 8, msgID_);
        wire::putU8(buf + 9, vID_);
    }

    // Fills the header from 10 wire bytes; 1 for an impossible length.
    int decode(const unsigned char *buf)
    {
        const std::int32_t wireLength = wire::getI32(buf + 4);
        if (wireLength < 2 || wireLength - 2 > MAX_PAYLOAD_LENGTH)
            return 1;
        channelType_ = static_cast<ChannelType>(wire::getI32(buf));
        length_ = wireLength - 2;
        msgID_ = wire::getU8(buf + 8);
        vID_ = wire::getU8(buf + 9);
        return 0;
    }

private:
    ChannelType channelType_;
    int length_;
    unsigned char msgID_;
    unsigned char vID_;
};
