// Base of the ten simulation messages: keeps the raw payload of the last message of its ID and
// the fields decoded from it.
#pragma once

#include "SimPayload.h"
#include "ViewerMessage.h"

#include <ace/Message_Block.h>

#include <new>

template <class Header> class SimEngMessage : public ViewerMessage<Header> {
public:
    using Stream = typename Header::StreamType;

    // Own header: the ID, vID 255 (every viewer), length 0, CHANNEL_DATA.
    SimEngMessage(SoXtWebViewer *owner, unsigned char msgID)
        : ViewerMessage<Header>(owner, msgID, 255, 0)
    {
    }
    ~SimEngMessage() override { release(); }

    // Receives the announced length into a new block: 2 when it cannot be allocated, 1 when
    // fewer bytes arrive. The fields are then decoded; a payload too short for them is kept but
    // marks the message invalid, so that execute ignores it.
    int read(const Stream &stream, const Header &received) override
    {
        release();
        const int length = received.length();
        if (length < 0)
            return 1;
        payload = new (std::nothrow) ACE_Message_Block(static_cast<std::size_t>(length));
        if (payload == nullptr || (length > 0 && payload->base() == nullptr)) {
            release();
            return 2;
        }
        if (length > 0 && ACE::recv_n(stream.get_handle(), payload->wr_ptr(),
                                      static_cast<std::size_t>(length)) != length) {
            release();
            return 1;
        }
        payload->wr_ptr(static_cast<std::size_t>(length));
        decode();
        this->checkVID(received);
        return 0;
    }

    // Sends the block last set (or read): 2 without one, 1 when the header could not be
    // written or not every byte went out.
    int write(const Stream &stream) override
    {
        if (payload == nullptr)
            return 2;
        return this->sendFrame(stream, payload->rd_ptr(), static_cast<int>(payload->length()));
    }

    // block points to an ACE_Message_Block; a duplicate (a new reference) replaces the payload.
    int set(const void *block) override
    {
        release();
        if (block != nullptr) {
            payload = static_cast<const ACE_Message_Block *>(block)->duplicate();
            decode();
        }
        return 0;
    }

    ACE_Message_Block *payload = nullptr; // owned reference; null at construction
    SimReport report;                     // fields of the payload; name points into it
    int valid = 0;                        // 1 when the payload holds every field of its ID

protected:
    void release()
    {
        if (payload != nullptr)
            payload->release();
        payload = nullptr;
        valid = 0;
        report = SimReport();
    }

private:
    void decode()
    {
        valid = decodeSimPayload(this->header.msgID(),
                                 reinterpret_cast<const unsigned char *>(payload->rd_ptr()),
                                 payload->length(), report)
                    ? 1
                    : 0;
    }
};
