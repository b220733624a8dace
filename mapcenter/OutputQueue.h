// The bytes of one link that its socket has not taken yet: the control centre writes without
// ever waiting for a reader, and sends the rest as the socket drains.
#pragma once

#include <cstddef>
#include <string>

class OutputQueue {
public:
    enum Result {
        QUEUE_OK,     // sent or queued
        QUEUE_FULL,   // more than the limit is waiting: the reader does not keep up
        QUEUE_BROKEN, // the socket failed; everything waiting was discarded
    };

    explicit OutputQueue(std::size_t limit) : limit_(limit) {}

    // Appends n bytes and sends what the socket takes now, without waiting. Once the queue is
    // broken nothing more is kept.
    Result push(int fd, const void *data, std::size_t n);
    // Sends what the socket takes now, without waiting.
    Result drain(int fd);

    std::size_t pending() const { return buffer_.size() - sent_; }
    bool broken() const { return broken_; }

private:
    std::string buffer_;
    std::size_t sent_ = 0;
    std::size_t limit_;
    bool broken_ = false;
};
