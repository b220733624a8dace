// Control message 0: the master started a viewer with this ID; slaves start one with the same ID.
#pragma once

#include "ViewerIDControlMessage.h"

template <class Header> class msgVSPWD : public ViewerIDControlMessage<Header, 0> {
public:
    using ViewerIDControlMessage<Header, 0>::ViewerIDControlMessage;

    // An ID that already runs is refused by spawnNewViewer, so nothing starts twice. Only a
    // single-bit ID names a viewer: 0 would make a slave pick an ID of its own.
    void execute() override
    {
        const unsigned char id = this->viewerID;
        if (id != 0 && (id & (id - 1)) == 0)
            this->center->spawnNewViewer(id);
    }
};
