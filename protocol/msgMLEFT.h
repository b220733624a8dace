// Control message 5: sent by the collaboration server, never by a control centre: the master of
// the collaboration left and nobody leads until a participant takes control (message 6).
#pragma once

#include "ControlMessage.h"

#include <ace/ACE.h>

template <class Header> class msgMLEFT : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 5;
    static constexpr int LENGTH = 0;

    explicit msgMLEFT(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, LENGTH) {}

    // No payload; announced bytes are consumed so that the stream stays in step.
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
    void execute() override { this->center->masterLeft(); }
};
