// A control-centre stand-in for tests: runs a real vistrel process on a socket pair and frames,
// sends and reads viewer messages on the other end.
#pragma once

#include "ChildProcess.h"
#include "TestSupport.h"

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace viewertest {

using testsupport::Bytes;

struct Msg {
    unsigned char id = 0;
    unsigned char vid = 0;
    Bytes payload;
};

// Big-endian payload helpers.
Bytes floats(const std::vector<float> &values);
float floatAt(const Bytes &payload, std::size_t offset);

class ViewerPeer {
public:
    // Runs vistrel <fd> <args...>; env entries are set (an empty value unsets the variable).
    // GIS_SB_ROOT, GIS_TEXTURE_DIR and GIS_CACHE_DIR are set to temporary directories unless env
    // names them.
    // appName is passed as position 0 so that the window can be found; geometry places the
    // window (an X geometry string such as "+800+0").
    ViewerPeer(const std::vector<std::string> &args, std::map<std::string, std::string> env = {},
               const std::string &appName = "vistrel", const std::string &geometry = "+800+0");
    ~ViewerPeer();
    ViewerPeer(const ViewerPeer &) = delete;
    ViewerPeer &operator=(const ViewerPeer &) = delete;

    void send(unsigned char id, unsigned char vid, const Bytes &payload);
    void sendRaw(const Bytes &bytes);
    // Reads one message; false when none arrived within timeoutMs or the link ended.
    bool receive(Msg &m, int timeoutMs = 20000);
    // Reads messages until one with the given ID arrives (others are skipped).
    bool receiveID(unsigned char id, Msg &m, int timeoutMs = 20000);
    // Ends our sending side; the viewer finishes what it has and sees its link end.
    void closeSending();
    // Every message until the viewer closes the link.
    std::vector<Msg> drain(int timeoutMs = 20000);
    // Waits for the process to end; its exit status, or -1 (killed, signalled or timed out).
    int waitExit(int timeoutMs = 20000);
    // What the viewer wrote to standard error so far.
    std::string errorOutput() const;

    int fd() const { return fd_; }
    pid_t pid() const;
    const testsupport::TempDir &dir() const { return dir_; }

private:
    testsupport::TempDir dir_;
    int fd_ = -1;
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// Runs vistrel with exactly the given arguments (no socket) and returns its exit status;
// stderrText receives its error output. GIS_CACHE_DIR is a temporary directory unless env names
// it.
int runVistrel(const std::vector<std::string> &argv, std::map<std::string, std::string> env,
               std::string &stderrText);

} // namespace viewertest
