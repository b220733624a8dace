// A control-centre stand-in for tests: a real vistrel process on a socket pair.
#include "ViewerPeer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace viewertest {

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

// The current environment with the given changes; an empty value removes a variable.
std::vector<std::string> environment(const std::map<std::string, std::string> &changes)
{
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        if (changes.count(key) == 0)
            out.push_back(entry);
    }
    for (const auto &kv : changes)
        if (!kv.second.empty())
            out.push_back(kv.first + "=" + kv.second);
    return out;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (std::string &s : strings)
        out.push_back(&s[0]);
    out.push_back(nullptr);
    return out;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int keepFd,
            const std::string &errPath)
{
    std::vector<char *> av = pointers(argv);
    std::vector<char *> ev = pointers(env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        testsupport::dieWithTheTest();
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            ::dup2(err, 2);
            ::close(err);
        }
        if (keepFd >= 0)
            ::fcntl(keepFd, F_SETFD, 0);
        ::execve(vistrelPath.c_str(), av.data(), ev.data());
        ::_exit(127);
    }
    return pid;
}

// Waits for pid without blocking forever: its exit status, or -1.
int waitFor(pid_t pid, int timeoutMs, bool &exited)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            exited = true;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || std::chrono::steady_clock::now() > end)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

ViewerPeer::ViewerPeer(const std::vector<std::string> &args, std::map<std::string, std::string> env,
                       const std::string &appName, const std::string &geometry)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        ADD_FAILURE() << "socketpair: " << std::strerror(errno);
        return;
    }
    fd_ = fds[0];
    if (env.count("GIS_SB_ROOT") == 0)
        env["GIS_SB_ROOT"] = dir_.path();
    if (env.count("GIS_TEXTURE_DIR") == 0)
        env["GIS_TEXTURE_DIR"] = dir_.path() + "/textures/";
    if (env.count("GIS_CACHE_DIR") == 0)
        env["GIS_CACHE_DIR"] = dir_.path();
    // Other programs' tests share the X server and open their windows at the top left corner,
    // where a window of ours would cover theirs: ours go elsewhere.
    if (env.count("XENVIRONMENT") == 0) {
        testsupport::writeFile(dir_.file("Xresources"), appName + ".geometry: " + geometry + "\n");
        env["XENVIRONMENT"] = dir_.file("Xresources");
    }
    std::vector<std::string> argv{appName, std::to_string(fds[1])};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = spawn(argv, environment(env), fds[1], dir_.file("stderr.txt"));
    ::close(fds[1]);
    if (pid_ < 0)
        ADD_FAILURE() << "fork: " << std::strerror(errno);
}

ViewerPeer::~ViewerPeer()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (pid_ > 0 && !exited_) {
        // Closing the link ends a healthy viewer; make sure a stuck one goes too.
        if (waitFor(pid_, 5000, exited_) < 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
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
    const std::int32_t length = static_cast<std::int32_t>(
        (std::uint32_t(header[4]) << 24) | (std::uint32_t(header[5]) << 16) |
        (std::uint32_t(header[6]) << 8) | std::uint32_t(header[7]));
    if (length < 2 || length > 1 << 20) {
        ADD_FAILURE() << "impossible length " << length;
        return false;
    }
    m.id = header[8];
    m.vid = header[9];
    m.payload = testsupport::recvExactly(fd_, static_cast<std::size_t>(length - 2), timeoutMs);
    return m.payload.size() == static_cast<std::size_t>(length - 2);
}

bool ViewerPeer::receiveID(unsigned char id, Msg &m, int timeoutMs)
{
    while (receive(m, timeoutMs))
        if (m.id == id)
            return true;
    return false;
}

void ViewerPeer::closeSending()
{
    ::shutdown(fd_, SHUT_WR);
}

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
    if (exited_)
        return status_;
    status_ = waitFor(pid_, timeoutMs, exited_);
    return status_;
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
    const pid_t pid = spawn(argv, environment(env), -1, dir.file("stderr.txt"));
    bool exited = false;
    int status = waitFor(pid, 20000, exited);
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    stderrText = testsupport::readFile(dir.file("stderr.txt"));
    return status;
}

} // namespace viewertest
