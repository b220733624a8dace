// Control message 5: sent by the collaboration server, never by a control centre: the master of
// the collaboration left and nobody leads until a participant takes control (message 6).
#pragma once

#include "PayloadFreeControlMessage.h"

template <class Header> class msgMLEFT : public PayloadFreeControlMessage<Header> {
public:
    static constexpr unsigned char ID = 5;

    explicit msgMLEFT(ControlCenter *owner) : PayloadFreeControlMessage<Header>(owner, ID) {}

    void execute() override { this->center->masterLeft(); }
};
