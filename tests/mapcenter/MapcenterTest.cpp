// The control centre on the wire: registration and mode, viewer processes, relaying, the control
// messages and the ends of the process.
#include "Fixture.h"

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

using namespace mctest;
using testsupport::frame;
using testsupport::readFile;
using testsupport::recvExactly;
using testsupport::waitForEof;

namespace {

Bytes camera()
{
    return Bytes(28, 0x42);
}

class Slave : public McFixture {
protected:
    // A slave with viewers 1, 4 and 16 started from the master's ID set.
    void startWithThreeViewers()
    {
        start(SLAVE);
        toParlo(frame(3, 0, {0x15}));
        for (int i = 0; i < 3; ++i) {
            FakeViewer v = acceptViewer();
            ASSERT_GE(v.fd, 0);
            byId[v.id] = v;
        }
        ASSERT_EQ(byId.size(), 3u);
        ASSERT_TRUE(byId.count(1) && byId.count(4) && byId.count(16));
    }
    std::map<int, FakeViewer> byId;
};

class Master : public McFixture {};

} // namespace

TEST_F(Slave, SkipsMessagesBeforeTheModeAnswer)
{
    mc = std::make_unique<Mapcenter>(env, standardArgs(title, 0x01020304, parlo.port()),
                                     tmp.file("stderr.txt"));
    ASSERT_TRUE(parlo.accept());
    EXPECT_EQ(recvExactly(parlo.fd(), 4), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(recvExactly(parlo.fd(), 10), modeQueryWire());
    // A viewer start and viewer messages ahead of the answer are skipped, also those that
    // share the answer's ID (a URL relayed as a participant joins, a viewer's end): only the
    // payload-free message is the answer.
    toParlo(frame(0, 0, {1}));
    toParlo(frame(3, 4, {1, 2, 3}));
    toParlo(frame(1, 255, {'f', 'i', 'l', 'e', ':', '/', '/', '/', 'a', '.', 'i', 'v'}));
    toParlo(frame(1, 0, {8}));
    toParlo(frame(1, 0, {}, 30));
    EXPECT_EQ(recvExactly(parlo.fd(), 10), csyncrWire());
    toParlo(frame(0, 0, {2}));
    const FakeViewer v = acceptViewer();
    EXPECT_EQ(v.argv0, "vistrel");
    EXPECT_EQ(v.id, 2);
    EXPECT_EQ(v.mode, "s");
    EXPECT_EQ(v.argc, 4);
    // Neither the collaboration link nor other viewers' links reach the viewer.
    EXPECT_EQ(v.extraFds, 0);
}

TEST_F(Slave, StartsTheIDSetOnceAndNoIDTwice)
{
    startWithThreeViewers();
    for (const auto &e : byId) {
        EXPECT_EQ(e.second.mode, "s");
        EXPECT_EQ(e.second.extraFds, 0) << "viewer " << e.first;
    }
    toParlo(frame(3, 0, {0x0A}));
    toParlo(frame(0, 0, {4}));
    // Launch is insensitive in a slave.
    launch();
    toParlo(frame(0, 0, {32}));
    const FakeViewer next = acceptViewer();
    EXPECT_EQ(next.id, 32);
}

TEST_F(Slave, RelaysBothWaysButNeverBackToTheSender)
{
    startWithThreeViewers();
    toParlo(frame(0, 4, camera()));
    for (const auto &e : byId)
        expectFrame(e.second.fd, 0, 4, camera(), "from parlo");

    const Bytes url = {'h', 't', 't', 'p', ':', '/', '/', 'x'};
    testsupport::sendAll(byId[1].fd, frame(1, 255, url));
    expectFrame(parlo.fd(), 1, 255, url, "parlo from viewer 1");
    expectFrame(byId[4].fd, 1, 255, url, "viewer 4 from viewer 1");
    expectFrame(byId[16].fd, 1, 255, url, "viewer 16 from viewer 1");
    toParlo(frame(2, 1, {3}));
    expectFrame(byId[1].fd, 2, 1, {3}, "viewer 1's next message");
}

TEST_F(Slave, ClosesExactlyTheViewerNamedByTheMaster)
{
    startWithThreeViewers();
    toParlo(frame(1, 0, {4}));
    EXPECT_TRUE(waitForEof(byId[4].fd, 10000));
    toParlo(frame(2, 255, {1}));
    expectFrame(byId[1].fd, 2, 255, {1}, "viewer 1");
    expectFrame(byId[16].fd, 2, 255, {1}, "viewer 16");

    // A slave's own viewer ending is not announced.
    ::close(byId[16].fd);
    testsupport::sendAll(byId[1].fd, frame(2, 1, {5}));
    expectFrame(parlo.fd(), 2, 1, {5}, "parlo's next message");
}

TEST_F(Slave, SurvivesWritesToAViewerThatNoLongerReads)
{
    env["FAKE_VIEWER_DEAF"] = "1";
    start(SLAVE);
    toParlo(frame(0, 0, {1}));
    const FakeViewer v = acceptViewer();
    ASSERT_GE(v.fd, 0);
    // Each relay to the viewer fails; the control centre carries on.
    for (int i = 0; i < 3; ++i)
        toParlo(frame(2, 255, {static_cast<unsigned char>(i)}));
    testsupport::sendAll(v.fd, frame(2, 1, {7}));
    expectFrame(parlo.fd(), 2, 1, {7}, "viewer's message after the failed writes");
    toParlo(frame(0, 0, {2}));
    EXPECT_EQ(acceptViewer().id, 2);
}

TEST_F(Slave, EndsWithStatusZeroWhenTheLinkCloses)
{
    start(SLAVE);
    toParlo(frame(0, 0, {2}));
    const FakeViewer v = acceptViewer();
    parlo.closeLink();
    EXPECT_EQ(mc->waitExit(), 0);
    EXPECT_TRUE(waitForEof(v.fd, 10000));
}

TEST_F(Slave, ALinkLostDuringTheModeQueryEndsWithStatusZero)
{
    mc = std::make_unique<Mapcenter>(env, standardArgs(title, 7, parlo.port()),
                                     tmp.file("stderr.txt"));
    ASSERT_TRUE(parlo.accept());
    EXPECT_EQ(recvExactly(parlo.fd(), 14).size(), 14u);
    // No answer: the instance carries on as a slave, its writes fail quietly and the first read
    // in the event loop ends it.
    parlo.closeLink();
    EXPECT_EQ(mc->waitExit(), 0);
}

TEST_F(Master, AnnouncesAndSynchronisesViewersWithoutAMap)
{
    env["GIS_MAP_PATH"] = "";
    mapShown = false;
    start(MASTER);

    launch();
    EXPECT_EQ(recvExactly(parlo.fd(), 11), (Bytes{0, 0, 0, 0x1F, 0, 0, 0, 3, 0, 0, 1}));
    expectFrame(parlo.fd(), 5, 1, {0xFF, 0x00}, "first viewer's state to parlo");
    const FakeViewer v1 = acceptViewer();
    EXPECT_EQ(v1.id, 1);
    EXPECT_EQ(v1.mode, "m");
    expectFrame(v1.fd, 5, 1, {0xFF, 0x00}, "first viewer's state");

    launch();
    expectFrame(parlo.fd(), 0, 0, {2}, "second start");
    expectFrame(v1.fd, 4, 1, {2}, "state request to viewer 1");
    const FakeViewer v2 = acceptViewer();
    EXPECT_EQ(v2.id, 2);
    EXPECT_EQ(v2.extraFds, 0);
    // Viewer 1's answer is relayed; it is the first thing viewer 2 gets.
    testsupport::sendAll(v1.fd, frame(0, 2, camera()));
    expectFrame(parlo.fd(), 0, 2, camera(), "answer to parlo");
    expectFrame(v2.fd, 0, 2, camera(), "answer to viewer 2");

    // A newly joined participant asks for synchronisation.
    toParlo(csyncrWire());
    expectLeader("answer to a joiner");
    expectFrame(v1.fd, 4, 1, {1}, "viewer 1 publishes");
    expectFrame(v2.fd, 4, 2, {2}, "viewer 2 publishes");
    expectFrame(parlo.fd(), 3, 0, {0x03}, "ID set");
    expectFrame(parlo.fd(), 4, 0, {0, 0, 0, 0, 0, 0, 0, 0}, "selection");

    ::close(v2.fd);
    EXPECT_EQ(recvExactly(parlo.fd(), 11), (Bytes{0, 0, 0, 0x1F, 0, 0, 0, 3, 1, 0, 2}));
}

TEST_F(Master, RefusesTheNinthViewerAndReusesTheLowestID)
{
    start(MASTER);
    std::map<int, FakeViewer> byId;
    for (int i = 0; i < 8; ++i) {
        launch();
        const Frame f = fromParlo();
        ASSERT_TRUE(f.ok);
        ASSERT_EQ(f.msgID, 0);
        ASSERT_EQ(f.payload, (Bytes{static_cast<unsigned char>(1 << i)}));
        if (i == 0)
            expectFrame(parlo.fd(), 5, 1, {0xFF, 0x00}, "first state");
        const FakeViewer v = acceptViewer();
        ASSERT_EQ(v.id, 1 << i);
        byId[v.id] = v;
    }
    launch();
    ::close(byId[4].fd);
    expectFrame(parlo.fd(), 1, 0, {4}, "viewer 4 ended, nothing started");
    launch();
    expectFrame(parlo.fd(), 0, 0, {4}, "lowest free ID");
    EXPECT_EQ(acceptViewer().id, 4);
}

TEST_F(Master, AViewerThatCannotBeExecutedEndsAtOnce)
{
    env["GIS_VIEWER_PATH"] = tmp.file("no-such-viewer");
    start(MASTER);
    launch();
    expectFrame(parlo.fd(), 0, 0, {1}, "start announced");
    expectFrame(parlo.fd(), 5, 1, {0xFF, 0x00}, "first state");
    // The child ends, its link closes, and the master announces the end like any other.
    expectFrame(parlo.fd(), 1, 0, {1}, "end announced");
    launch();
    expectFrame(parlo.fd(), 0, 0, {1}, "the ID is free again");
    quit();
    EXPECT_EQ(mc->waitExit(), 0);
}

TEST_F(Master, AViewerThatNeverReadsIsClosedAndTheOthersGoOn)
{
    env["FAKE_VIEWER_STALLED_ID"] = "1";
    start(MASTER);
    launch();
    const FakeViewer stalled = acceptViewer();
    ASSERT_EQ(stalled.id, 1);
    launch();
    const FakeViewer v2 = acceptViewer();
    ASSERT_EQ(v2.id, 2);

    // The collaboration system reads everything; the control centre's end of the viewer that
    // never reads takes far more than its limit (twice the largest message).
    std::vector<Frame> controls;
    std::atomic<int> bulk{0};
    std::atomic<bool> sawLast{false};
    std::thread collab([&] {
        while (!sawLast) {
            Frame f = readFrame(parlo.fd(), 60000);
            if (!f.ok)
                return;
            if (f.vID == 0)
                controls.push_back(f);
            else if (f.msgID == 24)
                ++bulk;
            else if (f.msgID == 7 && f.vID == 2)
                sawLast = true;
        }
    });
    constexpr int N = 40;
    const Bytes big = frame(24, 2, Bytes(1000000, 0x42));
    for (int i = 0; i < N; ++i)
        testsupport::sendAll(v2.fd, big);
    testsupport::sendAll(v2.fd, frame(7, 2, {1, 0, 0, 0, 0}));
    collab.join();
    EXPECT_TRUE(sawLast) << "the control centre stopped relaying";
    EXPECT_EQ(bulk, N);
    // The viewer was closed like one that ended: its end announced, its link closed.
    bool announced = false;
    for (const Frame &f : controls)
        announced = announced || (f.msgID == 1 && f.payload == Bytes{1});
    EXPECT_TRUE(announced);
    EXPECT_TRUE(waitForEof(stalled.fd, 20000));
    EXPECT_NE(testsupport::readFile(tmp.file("stderr.txt")).find("viewer 1 does not read"),
              std::string::npos);
    // The others go on: the collaboration system still reaches viewer 2, also with more than
    // its link holds at once while it does not read; what waits goes out as it reads again.
    const Bytes chunk = frame(24, 2, Bytes(1000000, 0x24));
    for (int i = 0; i < 8; ++i)
        toParlo(chunk);
    toParlo(frame(3, 255, u16s({4770, 2655, 45, 30})));
    for (int i = 0; i < 8; ++i) {
        const Frame f = readFrame(v2.fd);
        ASSERT_TRUE(f.ok) << "message " << i << " after the closing";
        EXPECT_EQ(f.payload.size(), 1000000u);
    }
    expectFrame(v2.fd, 3, 255, u16s({4770, 2655, 45, 30}), "last message after the closing");
}

TEST_F(Master, QuitEndsWithStatusZeroWhileViewersRun)
{
    start(MASTER);
    launch();
    const FakeViewer v = acceptViewer();
    quit();
    EXPECT_EQ(mc->waitExit(), 0);
    EXPECT_TRUE(waitForEof(v.fd, 10000));
}

struct StartFailure {
    const char *name;
    std::map<std::string, std::string> env;
    bool withArguments;
    bool refuseConnection;
    int status;
    std::vector<std::string> stderrLines;
};

class StartFailures : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartFailures, ReportAndExit)
{
    const StartFailure &c = GetParam();
    testsupport::TempDir tmp;
    std::map<std::string, std::string> env = mapEnv(tmp.file("none.sock"));
    for (const auto &e : c.env)
        env[e.first] = e.second;
    int port = 0;
    std::unique_ptr<FakeParlo> parlo;
    if (c.refuseConnection) {
        port = testsupport::freeTcpPort();
    } else {
        parlo = std::make_unique<FakeParlo>();
        port = parlo->port();
    }
    std::vector<std::string> args = {"-title", "mc-fail"};
    if (c.withArguments) {
        args.push_back("7");
        args.push_back(std::to_string(port));
    }
    Mapcenter mc(env, args, tmp.file("stderr.txt"));
    EXPECT_EQ(mc.waitExit(), c.status);
    const std::string err = readFile(tmp.file("stderr.txt"));
    for (const std::string &line : c.stderrLines)
        EXPECT_NE(err.find(line), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFailures,
    ::testing::Values(
        StartFailure{"NoViewerPath",
                     {{"GIS_VIEWER_PATH", ""}},
                     true,
                     false,
                     1,
                     {"Cannot find GIS_VIEWER_PATH\n"}},
        StartFailure{
            "MissingArguments",
            {{"GIS_MAP_PATH", ""}, {"GIS_MAP_CHHPIX", ""}},
            false,
            false,
            1,
            {"Cannot find GIS_MAP_PATH\n", "Cannot find GIS_MAP_CHHPIX\n", "Missing arguments\n"}},
        StartFailure{"ConnectionRefused", {}, true, true, 0, {"connect: Connection refused\n"}}),
    [](const ::testing::TestParamInfo<StartFailure> &p) { return std::string(p.param.name); });
