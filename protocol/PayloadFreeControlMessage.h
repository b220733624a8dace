// Base of the control messages that carry no payload (requests and notices): what they read,
// write and take is the same, only what they do differs.
#pragma once

#include "ControlMessage.h"

#include <ace/ACE.h>

#include <cstddef>

template <class Header> class PayloadFreeControlMessage : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr int LENGTH = 0;

    PayloadFreeControlMessage(ControlCenter *owner, unsigned char msgID)
        : ControlMessage<Header>(owner, msgID, 0, LENGTH)
    {
    }

    // The message has no payload. Should a peer announce one anyway, the announced bytes are
    // consumed (without storing them) so that the next header is read from the right place.
    int read(const Stream &stream, const Header &received) override
    {
        int left = received.length();
        unsigned char scratch[256];
        while (left > 0) {
            const int chunk = left < static_cast<int>(sizeof scratch) ? left : sizeof scratch;
            if (ACE::recv_n(stream.get_handle(), scratch, static_cast<std::size_t>(chunk)) != chunk)
                return 1;
            left -= chunk;
        }
        return 0;
    }
    int write(const Stream &stream) override { return this->sendFrame(stream, nullptr, LENGTH); }
    int set(const void *) override { return 0; }
};
