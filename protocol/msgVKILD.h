// Control message 1: the master's viewer with this ID ended; slaves close theirs.
#pragma once

#include "ViewerIDControlMessage.h"

template <class Header> class msgVKILD : public ViewerIDControlMessage<Header, 1> {
public:
    using ViewerIDControlMessage<Header, 1>::ViewerIDControlMessage;

    // An ID that is not running is ignored there.
    void execute() override { this->center->viewerClosed(this->viewerID); }
};
