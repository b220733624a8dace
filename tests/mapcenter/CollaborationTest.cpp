// Control centres of three participants on one real parlo, with fake viewers: viewers follow the
// master's launches and ends, messages and selections reach every participant, and a participant
// joining late is brought up to date.
#include "Harness.h"
#include "ParloServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <memory>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace mctest;
using testsupport::frame;
using testsupport::sendAll;
using testsupport::waitForEof;

namespace {

constexpr unsigned long RED = 0xFF0000;

void expectFrame(int fd, unsigned char msgID, unsigned char vID, const Bytes &payload,
                 const char *what)
{
    const Frame f = readFrame(fd);
    ASSERT_TRUE(f.ok) << what << ": no message";
    EXPECT_EQ(int(f.msgID), int(msgID)) << what;
    EXPECT_EQ(int(f.vID), int(vID)) << what;
    EXPECT_EQ(f.payload, payload) << what;
}

using testsupport::ParloServer;

} // namespace

TEST(Collaboration, ParticipantsFollowTheMaster)
{
    testsupport::TempDir tmp;
    ParloServer parlo(tmp.file("parlo.log"));
    ViewerListener masterViewers(tmp.file("m.sock"));
    ViewerListener slaveViewers(tmp.file("s.sock"));
    ViewerListener lateViewers(tmp.file("l.sock"));
    XWindowProbe x;
    ASSERT_TRUE(x.ok());

    const auto args = [&](const char *title, const char *geometry) {
        return std::vector<std::string>{"-title", title, "-geometry",
                                        geometry, "9",   std::to_string(parlo.port())};
    };
    Mapcenter master(mapEnv(masterViewers.path()), args("collab-master", "+20+300"),
                     tmp.file("master.txt"));
    const Window masterTop = x.findTopLevel("collab-master");
    ASSERT_NE(masterTop, 0u) << testsupport::readFile(tmp.file("master.txt"));
    Mapcenter slave(mapEnv(slaveViewers.path()), args("collab-slave", "+300+300"),
                    tmp.file("slave.txt"));
    const Window slaveTop = x.findTopLevel("collab-slave");
    ASSERT_NE(slaveTop, 0u);

    x.clickButton(masterTop, 0, 200);
    const FakeViewer mv = masterViewers.accept();
    const FakeViewer sv = slaveViewers.accept();
    ASSERT_GE(mv.fd, 0);
    ASSERT_GE(sv.fd, 0);
    EXPECT_EQ(mv.id, 1);
    EXPECT_EQ(mv.mode, "m");
    EXPECT_EQ(sv.id, 1);
    EXPECT_EQ(sv.mode, "s");
    expectFrame(mv.fd, 5, 1, {0xFF, 0x00}, "master viewer's first state");
    expectFrame(sv.fd, 5, 1, {0xFF, 0x00}, "slave viewer's first state");

    // What the master's viewer announces reaches the slave's viewer.
    const Bytes url = {'f', 'i', 'l', 'e', ':', '/', '/', '/', 'a', '.', 'i', 'v'};
    sendAll(mv.fd, frame(1, 255, url));
    expectFrame(sv.fd, 1, 255, url, "URL at the slave's viewer");

    // The master's selection reaches both viewers and is drawn on the slave's map.
    const Window masterMap = x.findChildOfSize(masterTop, 241, 201);
    const Window slaveMap = x.findChildOfSize(slaveTop, 241, 201);
    ASSERT_NE(masterMap, 0u);
    ASSERT_NE(slaveMap, 0u);
    int ox = 0, oy = 0;
    x.origin(masterMap, ox, oy);
    ASSERT_TRUE(xdotool("mousemove " + std::to_string(ox + 45) + " " + std::to_string(oy + 65) +
                        " mousedown 1 mousemove " + std::to_string(ox + 95) + " " +
                        std::to_string(oy + 95) + " mouseup 1"));
    expectFrame(mv.fd, 3, 255, u16s({4770, 2655, 45, 30}), "new area at the master's viewer");
    expectFrame(sv.fd, 3, 255, u16s({4770, 2655, 45, 30}), "new area at the slave's viewer");
    EXPECT_TRUE(x.waitForPixel(slaveMap, 100, 100, RED));

    // A participant joining now starts the running viewer and gets its state and the selection.
    Mapcenter late(mapEnv(lateViewers.path()), args("collab-late", "+580+300"),
                   tmp.file("late.txt"));
    const Window lateTop = x.findTopLevel("collab-late");
    ASSERT_NE(lateTop, 0u);
    const FakeViewer lv = lateViewers.accept();
    ASSERT_GE(lv.fd, 0);
    EXPECT_EQ(lv.id, 1);
    EXPECT_EQ(lv.mode, "s");
    expectFrame(mv.fd, 4, 1, {1}, "master viewer asked to publish");
    sendAll(mv.fd, frame(5, 1, {0xFF, 3, 0x12, 0xA2, 0x0A, 0x5F, 0x00, 0x2D, 0x00, 0x1E}));
    expectFrame(lv.fd, 5, 1, {0xFF, 3, 0x12, 0xA2, 0x0A, 0x5F, 0x00, 0x2D, 0x00, 0x1E},
                "state at the late viewer");
    EXPECT_TRUE(x.waitForPixel(x.findChildOfSize(lateTop, 241, 201), 100, 100, RED));

    // The master's viewer ends: so do its counterparts.
    ::close(mv.fd);
    EXPECT_TRUE(waitForEof(sv.fd, 10000));
    EXPECT_TRUE(waitForEof(lv.fd, 10000));
}
