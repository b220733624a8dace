// A control-centre stand-in for tests: a real vistrel process on a socket pair.
#include "ViewerPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace viewertest {

// Writes each float's bit pattern as four bytes, most significant first, whatever the host byte
// order; 1.0f (bits 0x3F800000) becomes 3F 80 00 00.
Bytes floats(const std::vector<float> &values)
{
    Bytes out;
    for (float v : values) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<unsigned char>(bits >> shift));
    }
    return out;
}

float floatAt(const Bytes &payload, std::size_t offset)
{
    // Four bytes must fit from offset; otherwise -1e30f comes back as a value no test expects,
    // instead of a read past the end.
    if (offset + 4 > payload.size())
        return -1e30f;
    const std::uint32_t bits =
        (std::uint32_t(payload[offset]) << 24) | (std::uint32_t(payload[offset + 1]) << 16) |
        (std::uint32_t(payload[offset + 2]) << 8) | std::uint32_t(payload[offset + 3]);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

namespace {

const std::string vistrelPath = std::string(GIS_BIN_DIR) + "/vistrel";

// vistrel as the control centre starts it: SIGPIPE stays ignored.
std::unique_ptr<testsupport::ChildProcess>
startVistrel(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
             std::vector<int> keepFds, const std::string &errPath)
{
    testsupport::ChildOptions options;
    options.env = env;
    options.stderrPath = errPath;
    options.keepFds = std::move(keepFds);
    options.ignoreSigpipe = true;
    return std::make_unique<testsupport::ChildProcess>(vistrelPath, argv, options);
}

} // namespace

ViewerPeer::ViewerPeer(const std::vector<std::string> &args, std::map<std::string, std::string> env,
                       const std::string &appName, const std::string &geometry)
{
    int fds[2];
    // Both ends are close-on-exec, so other children do not inherit them; the viewer's end reaches
    // vistrel only because it is listed in keepFds.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return;
    }
    fd_ = fds[0];
    // Defaults fill only names the caller left out, so a caller's empty value survives and unsets
    // the variable.
    if (env.count("GIS_SB_ROOT") == 0)
        env["GIS_SB_ROOT"] = dir_.path();
    if (env.count("GIS_TEXTURE_DIR") == 0)
        env["GIS_TEXTURE_DIR"] = dir_.path() + "/textures/";
    if (env.count("GIS_CACHE_DIR") == 0)
        env["GIS_CACHE_DIR"] = dir_.path();
    // Other programs' tests share the X server and open their windows at the top left corner,
    // where a window of ours would cover theirs: ours go elsewhere.
    if (env.count("XENVIRONMENT") == 0) {
        // With appName "vistrel" and the default geometry, the file reads "vistrel.geometry:
        // +800+0".
        testsupport::writeFile(dir_.file("Xresources"), appName + ".geometry: " + geometry + "\n");
        env["XENVIRONMENT"] = dir_.file("Xresources");
    }
    // The child gets appName as position 0, then the number of its socket end, then the caller's
    // arguments; with fds[1] of 7 and args {"1","s"} that is vistrel 7 1 s.
    std::vector<std::string> argv{appName, std::to_string(fds[1])};
    argv.insert(argv.end(), args.begin(), args.end());
    // The parent closes its copy of the viewer's end after the start. Otherwise that copy would
    // keep the link open, and receive would wait out its timeout instead of seeing the link end
    // when vistrel exits.
    process_ = startVistrel(argv, env, {fds[1]}, dir_.file("stderr.txt"));
    ::close(fds[1]);
}

ViewerPeer::~ViewerPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Closing the link ends a healthy viewer; make sure a stuck one goes too.
    if (process_ && process_->waitExit(5000) == -1)
        process_->signal(SIGKILL);
}

void ViewerPeer::send(unsigned char id, unsigned char vid, const Bytes &payload)
{
    testsupport::sendAll(fd_, testsupport::frame(id, vid, payload));
}

void ViewerPeer::sendRaw(const Bytes &bytes)
{
    testsupport::sendAll(fd_, bytes);
}

bool ViewerPeer::receive(Msg &m, int timeoutMs)
{
    const Bytes header = testsupport::recvExactly(fd_, 10, timeoutMs);
    if (header.size() != 10)
        return false;
    // Bytes 4 to 7 hold a big-endian length that counts the ID and viewer bytes (8 and 9) plus the
    // payload; a length of 6 means a 4-byte payload.
    const std::int32_t length = static_cast<std::int32_t>(
        (std::uint32_t(header[4]) << 24) | (std::uint32_t(header[5]) << 16) |
        (std::uint32_t(header[6]) << 8) | std::uint32_t(header[7]));
    // A length below 2 cannot hold the ID and viewer bytes. Above 1 MiB, the stream is taken as
    // out of step and the test is failed.
    if (length < 2 || length > 1 << 20) {
        ADD_FAILURE() << "impossible length " << length;
        return false;
    }
    m.id = header[8];
    m.vid = header[9];
    m.payload = testsupport::recvExactly(fd_, static_cast<std::size_t>(length - 2), timeoutMs);
    // A short payload, from a timeout or an ended link, gives false with m partly overwritten.
    return m.payload.size() == static_cast<std::size_t>(length - 2);
}

bool ViewerPeer::receiveID(unsigned char id, Msg &m, int timeoutMs)
{
    // Each read gets the full timeout again, so the whole wait can exceed timeoutMs; skipped
    // messages are lost.
    while (receive(m, timeoutMs))
        if (m.id == id)
            return true;
    return false;
}

void ViewerPeer::closeSending()
{
    ::shutdown(fd_, SHUT_WR);
}

// Stops at the first failed receive: the link ended, or timeoutMs passed with no message.
std::vector<Msg> ViewerPeer::drain(int timeoutMs)
{
    std::vector<Msg> out;
    Msg m;
    while (receive(m, timeoutMs))
        out.push_back(m);
    return out;
}

int ViewerPeer::waitExit(int timeoutMs)
{
    // -1 also when no process was started because socketpair failed.
    return process_ ? process_->waitExit(timeoutMs) : -1;
}

pid_t ViewerPeer::pid() const
{
    return process_ ? process_->pid() : -1;
}

std::string ViewerPeer::errorOutput() const
{
    return testsupport::readFile(dir_.file("stderr.txt"));
}

int runVistrel(const std::vector<std::string> &argv, std::map<std::string, std::string> env,
               std::string &stderrText)
{
    testsupport::TempDir dir;
    if (env.count("GIS_CACHE_DIR") == 0)
        env["GIS_CACHE_DIR"] = dir.path();
    int status = -1;
    {
        // No descriptors are kept; after 20 seconds the process is killed and -1 is returned. The
        // inner scope destroys the ChildProcess before its error output is read.
        const auto process = startVistrel(argv, env, {}, dir.file("stderr.txt"));
        status = process->waitExit(20000);
        if (status == -1)
            process->signal(SIGKILL);
    }
    stderrText = testsupport::readFile(dir.file("stderr.txt"));
    return status;
}

} // namespace viewertest
