// Control message 2: a newly joined participant asks the master for its viewers and selection.
#pragma once

#include "PayloadFreeControlMessage.h"

template <class Header> class msgCSYNCR : public PayloadFreeControlMessage<Header> {
public:
    static constexpr unsigned char ID = 2;

    explicit msgCSYNCR(ControlCenter *owner) : PayloadFreeControlMessage<Header>(owner, ID) {}

    void execute() override { this->center->sendSynchro(); }
};
