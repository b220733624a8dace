// Real vistrel processes in the radar-operator mode: a followed object carries the camera along
// its reported segments, pauses and resumes; and the whole chain from simengine through parlo
// to a viewer.
#include "../ViewerPeer.h"
#include "ChildProcess.h"
#include "ParloServer.h"

#include "protocol/SimPayload.h"

#include <Inventor/SbVec3f.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testsupport::Bytes;
using viewertest::floatAt;
using viewertest::Msg;
using viewertest::ViewerPeer;

Bytes payload(unsigned char id, unsigned char kind, const std::string &name,
              std::vector<double> values = {})
{
    values.resize(5, 0.0);
    return encodeSimPayload(id, kind, name, values.data());
}

std::map<std::string, std::string> radarEnv()
{
    return {{"GIS_MODE", "RADAR_OPERATOR"}, {"GIS_SHAPE_DIR", GIS_SHAPES_DIR}};
}

// The viewer's camera position, asked for with a quick synchronisation request.
SbVec3f cameraOf(ViewerPeer &peer)
{
    peer.send(6, 1, {1});
    Msg m;
    EXPECT_TRUE(peer.receiveID(0, m));
    if (m.payload.size() != 28)
        return SbVec3f(NAN, NAN, NAN);
    return SbVec3f(floatAt(m.payload, 0), floatAt(m.payload, 4), floatAt(m.payload, 8));
}

bool near(const SbVec3f &a, const SbVec3f &b, float tolerance = 1e-3f)
{
    return (a - b).length() <= tolerance;
}

// Asks for the camera until pred holds or about a minute has passed; the last position.
template <class Pred> SbVec3f cameraUntil(ViewerPeer &peer, Pred pred)
{
    SbVec3f c = cameraOf(peer);
    for (int i = 0; i < 3000 && !pred(c); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        c = cameraOf(peer);
    }
    return c;
}

// With the default scene the origin is 0 and every scale 1: 71.5° W, 42.25° N, altitude 500 is
// at (-71.5, 5, -42.25); a following camera is 9 above and 9 south of the object.
const SbVec3f START(-71.5f, 5.0f, -42.25f);
const SbVec3f END(-71.5f, 5.0f, -42.75f);
const SbVec3f CAM(0, 9, 9);

TEST(ObjectsInVistrel, FollowedObjectCarriesTheCameraAlongItsSegment)
{
    ViewerPeer peer({"1", "s"}, radarEnv(), "vistrel_objects_follow", "+700+500");
    peer.send(MSG_NAIRB, 255, payload(MSG_NAIRB, 0, "F1"));
    peer.send(MSG_ABUPD, 255, payload(MSG_ABUPD, 0, "F1", {4290, 2535, 500}));
    peer.send(MSG_FOLLOW, 255, payload(MSG_FOLLOW, 0, "F1"));
    EXPECT_TRUE(near(cameraOf(peer), START + CAM));

    // Half a degree south in 4 s: the camera passes points between the reports.
    peer.send(MSG_ABMOVE, 255, payload(MSG_ABMOVE, 0, "F1", {4290, 2535, 4290, 2565, 4}));
    bool between = false;
    const SbVec3f last = cameraUntil(peer, [&](const SbVec3f &c) {
        if (c[2] < START[2] + 9 - 1e-3f && c[2] > END[2] + 9 + 1e-3f) {
            between = true;
            EXPECT_NEAR(c[0], START[0], 1e-3);
            EXPECT_NEAR(c[1], START[1] + 9, 1e-3);
        }
        return near(c, END + CAM);
    });
    EXPECT_TRUE(near(last, END + CAM)) << last[0] << " " << last[1] << " " << last[2];
    EXPECT_TRUE(between);
    // The segment is over: the object rests at its end point.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(near(cameraOf(peer), END + CAM));
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(ObjectsInVistrel, PauseStopsTheObjectAndResumeTakesItOn)
{
    ViewerPeer peer({"1", "s"}, radarEnv(), "vistrel_objects_pause", "+700+500");
    peer.send(MSG_NAIRB, 255, payload(MSG_NAIRB, 1, "E1"));
    peer.send(MSG_ABUPD, 255, payload(MSG_ABUPD, 1, "E1", {4290, 2535, 500}));
    peer.send(MSG_FOLLOW, 255, payload(MSG_FOLLOW, 0, "E1"));
    peer.send(MSG_ABMOVE, 255, payload(MSG_ABMOVE, 0, "E1", {4290, 2535, 4290, 2565, 60}));
    cameraUntil(peer, [](const SbVec3f &c) { return c[2] < START[2] + 9 - 0.002f; });
    peer.send(MSG_PAUSE, 255, {});
    const SbVec3f paused = cameraOf(peer);
    EXPECT_LT(paused[2], START[2] + 9);
    EXPECT_GT(paused[2], END[2] + 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(near(cameraOf(peer), paused));
    peer.send(MSG_RESUME, 255, {});
    const SbVec3f resumed =
        cameraUntil(peer, [&](const SbVec3f &c) { return c[2] < paused[2] - 0.002f; });
    EXPECT_LT(resumed[2], paused[2]);
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(ObjectsInVistrel, WithoutRadarModeNothingIsFollowed)
{
    ViewerPeer peer({"1", "s"}, {{"GIS_MODE", "PILOT"}}, "vistrel_objects_off", "+700+500");
    const SbVec3f before = cameraOf(peer);
    peer.send(MSG_NAIRB, 255, payload(MSG_NAIRB, 0, "F1"));
    peer.send(MSG_ABUPD, 255, payload(MSG_ABUPD, 0, "F1", {4290, 2535, 500}));
    peer.send(MSG_FOLLOW, 255, payload(MSG_FOLLOW, 0, "F1"));
    EXPECT_TRUE(near(cameraOf(peer), before));
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);
}

using Process = testsupport::BuiltProgram;

// Forwards every complete frame waiting on from to the viewer; false when from has closed.
bool relay(int from, ViewerPeer &peer, Bytes &pending)
{
    unsigned char buf[65536];
    for (;;) {
        pollfd p{from, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0)
            break;
        const ssize_t got = ::recv(from, buf, sizeof buf, 0);
        if (got <= 0)
            return false;
        pending.insert(pending.end(), buf, buf + got);
    }
    std::size_t pos = 0;
    while (pending.size() - pos >= 10) {
        const std::uint32_t len = (std::uint32_t(pending[pos + 4]) << 24) |
                                  (std::uint32_t(pending[pos + 5]) << 16) |
                                  (std::uint32_t(pending[pos + 6]) << 8) | pending[pos + 7];
        if (pending.size() - pos < 8 + len)
            break;
        peer.sendRaw(Bytes(pending.begin() + static_cast<long>(pos),
                           pending.begin() + static_cast<long>(pos + 8 + len)));
        pos += 8 + len;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(pos));
    return true;
}

TEST(ObjectsInVistrel, EngineThroughParloMovesAFollowedAircraft)
{
    testsupport::TempDir dir;
    testsupport::ParloServer parlo(dir.file("parlo.log"));
    const int port = parlo.port();
    // This test is the control centre: it joins first, is the master and relays to its viewer.
    const int link = testsupport::connectLoopback(port);
    ASSERT_GE(link, 0);
    testsupport::sendAll(link, Bytes{0, 0, 0, 9});

    ViewerPeer peer({"1", "s"}, radarEnv(), "vistrel_objects_engine", "+700+500");
    cameraOf(peer); // the viewer is up
    Process engine("simengine",
                   {"-a", "4800,2700,60,30", "-r", "0.5", "-n", "120", "9", std::to_string(port)},
                   dir.file("engine.log"));

    // The Falcon flies a circle at altitude 9000 inside 80° W to 79° W, 45° N to 44.5° N.
    Bytes pending;
    bool followed = false;
    std::vector<SbVec3f> seen;
    for (int i = 0; i < 3000 && seen.size() < 20; ++i) {
        ASSERT_TRUE(relay(link, peer, pending));
        if (!followed && i > 10) {
            peer.send(MSG_FOLLOW, 255, payload(MSG_FOLLOW, 0, "Falcon"));
            followed = true;
        }
        const SbVec3f c = cameraOf(peer);
        if (followed && std::fabs(c[1] - 99.0f) < 1e-3f && (seen.empty() || !near(seen.back(), c)))
            seen.push_back(c);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(seen.size(), 20u) << "the followed aircraft did not move";
    for (const SbVec3f &c : seen) {
        EXPECT_GE(c[0], -80.0f - 1e-3f);
        EXPECT_LE(c[0], -79.0f + 1e-3f);
        EXPECT_GE(c[2], -45.0f + 9 - 1e-3f);
        EXPECT_LE(c[2], -44.5f + 9 + 1e-3f);
    }
    ::close(link);
}

} // namespace
