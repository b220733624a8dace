// Helpers shared by the fuzzing harnesses: outside bytes delivered through a real socket or a
// real file, as the parsers receive them in the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace fuzz {

// Inputs beyond this are ignored: every byte must fit into the socket buffers at once.
constexpr std::size_t MAX_STREAM_INPUT = 64 * 1024;

// A connected local socket pair whose reading end holds data, with the writing end shut for
// writing: the reader sees the bytes, then the end of the stream. The reader may still write
// (its bytes land unread in the other end's buffer). Both ends are closed on destruction.
class FedSocket {
public:
    FedSocket(const std::uint8_t *data, std::size_t size);
    ~FedSocket();
    FedSocket(const FedSocket &) = delete;
    FedSocket &operator=(const FedSocket &) = delete;

    int reader() const { return fds_[0]; }
    bool ok() const { return ok_; }

private:
    int fds_[2] = {-1, -1};
    bool ok_ = false;
};

// A private directory for the files of one harness, made once per process and removed at exit.
const std::string &scratchDir();

// Writes size bytes to path (created or truncated); false on any failure.
bool writeFile(const std::string &path, const std::uint8_t *data, std::size_t size);

// Removes every file of dir (not recursive).
void emptyDir(const std::string &dir);

// Keeps a value alive so that reading every decoded field is not optimised away.
template <class T> void consume(const T &value)
{
    asm volatile("" : : "r"(&value) : "memory");
}

} // namespace fuzz
