// The bytes of one link that its socket has not taken yet.
#include "mapcenter/OutputQueue.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/types.h>

// When bytes already wait, the new ones are appended and drained behind them. Otherwise they are
// sent straight from the caller's memory until the socket would block, and only the unsent tail is
// kept. QUEUE_FULL is judged after sending: with a limit of 100, a 300-byte push of which the
// socket takes 150 leaves 150 pending and returns QUEUE_FULL, though those bytes are still kept.
OutputQueue::Result OutputQueue::push(int fd, const void *data, std::size_t n)
{
    if (broken_)
        return QUEUE_BROKEN;
    // The order of bytes is kept: new ones go behind what still waits.
    if (pending() > 0) {
        buffer_.append(static_cast<const char *>(data), n);
        const Result s = drain(fd);
        if (s != QUEUE_OK)
            return s;
        return pending() > limit_ ? QUEUE_FULL : QUEUE_OK;
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t sent = ::send(fd, static_cast<const char *>(data) + done, n - done,
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            broken_ = true;
            return QUEUE_BROKEN;
        }
        done += static_cast<std::size_t>(sent);
    }
    // The queue is empty on this path, so the unsent tail replaces the buffer and counting starts
    // again from its first byte.
    buffer_.assign(static_cast<const char *>(data) + done, n - done);
    sent_ = 0;
    return pending() > limit_ ? QUEUE_FULL : QUEUE_OK;
}

// sent_ marks how much of buffer_ the socket has already taken, so each send resumes at
// buffer_.data() + sent_.
OutputQueue::Result OutputQueue::drain(int fd)
{
    if (broken_)
        return QUEUE_BROKEN;
    while (pending() > 0) {
        const ssize_t sent =
            ::send(fd, buffer_.data() + sent_, pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            // A hard error discards everything waiting, and every later push or drain returns
            // QUEUE_BROKEN at once.
            broken_ = true;
            buffer_.clear();
            sent_ = 0;
            return QUEUE_BROKEN;
        }
        sent_ += static_cast<std::size_t>(sent);
    }
    if (pending() == 0) {
        buffer_.clear();
        sent_ = 0;
    } else if (sent_ > buffer_.size() / 2) {
        // Keeps the buffer from growing with what has long been sent.
        buffer_.erase(0, sent_);
        // Compaction happens only when over half is sent: with 1000 buffered and 600 sent, 600
        // bytes are erased and the remaining 400 start at offset 0.
        sent_ = 0;
    }
    return QUEUE_OK;
}
