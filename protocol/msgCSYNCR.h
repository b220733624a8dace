// Control message 2: a newly joined participant asks the master for its viewers and selection.
#pragma once

#include "ControlMessage.h"

#include <ace/ACE.h>

template <class Header> class msgCSYNCR : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 2;
    static constexpr int LENGTH = 0;

    explicit msgCSYNCR(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, LENGTH) {}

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
    void execute() override { this->center->sendSynchro(); }
};
