// Control message 7: who leads the collaboration. Sent by a master when it starts leading and to
// every participant that joins; each control centre shows it.
//
// Payload: name length (uint8), the participant's name (UTF-8, no terminator), host length
// (uint8), the host name. At most 2 + 255 + 255 bytes.
#pragma once

#include "ControlMessage.h"

#include <ace/ACE.h>

#include <string>

template <class Header> class msgLEADER : public ControlMessage<Header> {
public:
    using Stream = typename Header::StreamType;
    static constexpr unsigned char ID = 7;
    static constexpr int MAX_LENGTH = 2 + 255 + 255;

    explicit msgLEADER(ControlCenter *owner) : ControlMessage<Header>(owner, ID, 0, 2) {}

    // Takes the announced bytes (discarding a payload beyond MAX_LENGTH in pieces); a payload
    // whose two lengths do not add up leaves `valid` false and is ignored by execute.
    int read(const Stream &stream, const Header &received) override
    {
        valid = false;
        int left = received.length();
        std::string bytes;
        unsigned char scratch[256];
        while (left > 0) {
            const int chunk = left < static_cast<int>(sizeof scratch) ? left : sizeof scratch;
            if (ACE::recv_n(stream.get_handle(), scratch, static_cast<std::size_t>(chunk)) != chunk)
                return 1;
            if (received.length() <= MAX_LENGTH)
                bytes.append(reinterpret_cast<const char *>(scratch),
                             static_cast<std::size_t>(chunk));
            left -= chunk;
        }
        if (bytes.empty())
            return 0;
        const std::size_t n = static_cast<unsigned char>(bytes[0]);
        if (1 + n >= bytes.size())
            return 0;
        const std::size_t h = static_cast<unsigned char>(bytes[1 + n]);
        if (2 + n + h != bytes.size())
            return 0;
        name = bytes.substr(1, n);
        host = bytes.substr(2 + n, h);
        valid = true;
        return 0;
    }
    // Announces the owner as the leader (its participant and host names, cut to 255 bytes).
    int write(const Stream &stream) override
    {
        std::string payload;
        for (const std::string *text : {&this->center->participantName, &this->center->hostName}) {
            const std::size_t n = text->size() < 255 ? text->size() : 255;
            payload.push_back(static_cast<char>(n));
            payload.append(*text, 0, n);
        }
        return this->sendFrame(stream, payload.data(), static_cast<int>(payload.size()));
    }
    int set(const void *) override { return 0; }
    void execute() override
    {
        if (valid)
            this->center->leaderIs(name, host);
    }

    std::string name;
    std::string host;
    bool valid = false;
};
