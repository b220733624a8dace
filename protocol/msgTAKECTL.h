// Control message 6: a participant asks the collaboration server to lead. The server answers the
// asker alone with a mode answer (message ID 1, vID 10 when it now leads, 11 when another does)
// and passes the request to nobody.
#pragma once

#include "ControlMessage.h"

#include <ace/ACE.h>

template <class Header> class msgTAKECTL : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 6;
    static constexpr int LENGTH = 0;

    explicit msgTAKECTL(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, LENGTH) {}

    // Arrives only through a server that relays it instead of answering: consumed and ignored.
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
    void execute() override {}
};
