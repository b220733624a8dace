// Control message 6: a participant asks the collaboration server to lead. The server answers the
// asker alone with a mode answer (message ID 1, vID 10 when it now leads, 11 when another does)
// and passes the request to nobody.
#pragma once

#include "PayloadFreeControlMessage.h"

template <class Header> class msgTAKECTL : public PayloadFreeControlMessage<Header> {
public:
    static constexpr unsigned char ID = 6;

    explicit msgTAKECTL(ControlCenter *owner) : PayloadFreeControlMessage<Header>(owner, ID) {}

    // Arrives only through a server that relays it instead of answering: ignored.
    void execute() override {}
};
