// Base of the control centre's handlers for messages addressed to the control centre itself.
#pragma once

#include "Message.h"

class ControlCenter;

template <class Header> class ControlMessage : public Message<Header> {
public:
    ControlMessage(ControlCenter *owner, unsigned char msgID, unsigned char vID, int length)
        : Message<Header>(msgID, vID, length), center(owner)
    {
    }

    ControlCenter *center; // not owned
};
