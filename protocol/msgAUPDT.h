// Control message 4: the master's selection rectangle in map pixels (x, y, width, height).
#pragma once

#include "ByteOrder.h"
#include "ControlMessage.h"

#include <cstring>

template <class Header> class msgAUPDT : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 4;
    static constexpr int LENGTH = 8;

    explicit msgAUPDT(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, LENGTH) {}

    int read(const Stream &stream, const Header &received) override
    {
        unsigned char buf[LENGTH];
        if (this->readFixed(stream, received, buf, LENGTH) != 0)
            return 1;
        for (int i = 0; i < 4; ++i)
            area[i] = wire::getU16(buf + 2 * i);
        return 0;
    }
    // Always announces the owner's current selection.
    int write(const Stream &stream) override
    {
        std::memcpy(area, this->center->selArea, sizeof area);
        unsigned char buf[LENGTH];
        for (int i = 0; i < 4; ++i)
            wire::putU16(buf + 2 * i, area[i]);
        return this->sendFrame(stream, buf, LENGTH);
    }
    // data points to four unsigned shorts in host order.
    int set(const void *data) override
    {
        std::memcpy(area, data, sizeof area);
        return 0;
    }
    void execute() override { this->center->setSelArea(area); }

    unsigned short area[4] = {0, 0, 0, 0};
};
