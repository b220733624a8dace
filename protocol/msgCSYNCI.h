// Control message 3: the master's set of viewer IDs in use; the first one received starts them.
#pragma once

#include "ControlMessage.h"

template <class Header> class msgCSYNCI : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 3;
    static constexpr int LENGTH = 1;

    explicit msgCSYNCI(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, LENGTH) {}

    int read(const Stream &stream, const Header &received) override
    {
        return this->readFixed(stream, received, &idSet, LENGTH);
    }
    // Always announces the owner's current ID set, whatever set() stored before.
    int write(const Stream &stream) override
    {
        idSet = *this->center->ids.bitvec();
        return this->sendFrame(stream, &idSet, LENGTH);
    }
    int set(const void *data) override
    {
        idSet = *static_cast<const unsigned char *>(data);
        return 0;
    }
    // Only the first set matters: later ones come from other joiners' requests.
    void execute() override
    {
        if (firstTime == 0)
            return;
        for (unsigned bit = 0; bit < 8; ++bit) {
            const unsigned char id = static_cast<unsigned char>(1u << bit);
            if ((idSet & id) != 0)
                this->center->spawnNewViewer(id);
        }
        firstTime = 0;
    }

    int firstTime = 1;
    unsigned char idSet = 0;
};
