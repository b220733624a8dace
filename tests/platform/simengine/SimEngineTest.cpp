// The simulation engine stand-in: its scenario script, and the program joining a real parlo and
// delivering that script to another participant.
#include "platform/simengine/Scenario.h"
#include "protocol/SimPayload.h"

#include "ChildProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using testsupport::Bytes;
using testsupport::recvExactly;
using testsupport::sendAll;

namespace {

using simengine::Scenario;

// The same four numbers are given to the engine as "-a 4800,2700,60,30" in the delivery test, so
// the script built here matches what the program sends. The segment test reads them as a box: x
// from west - eastWest to west, y from north - northSouth to north.
const simengine::Area testArea{4800, 2700, 60, 30};

using testsupport::Frame;
using testsupport::readFrame;
using Process = testsupport::BuiltProgram;

// A participant of application 7: connected (parlo may still be starting) and registered.
int join(int port)
{
    // ADD_FAILURE is used rather than an ASSERT, because gtest's ASSERT macros can only return
    // from void functions. The caller gets -1 instead.
    const int fd = testsupport::connectLoopback(port);
    if (fd < 0) {
        ADD_FAILURE() << "cannot reach parlo";
        return -1;
    }
    // Registration is the application ID as four big-endian bytes: 7, the ID every engine in these
    // tests is started with.
    sendAll(fd, Bytes{0, 0, 0, 7});
    return fd;
}

// Sends the mode query; the answer's vID (other frames are skipped), -1 on failure.
int askMode(int fd)
{
    sendAll(fd, Bytes{0, 0, 0, 30, 0, 0, 0, 2, 1, 0});
    // Any frame whose msgID is 1 counts as the answer, whatever its channel. The engine's script
    // messages may arrive before it and are skipped. The loop ends only on that answer or on a
    // failed read.
    for (;;) {
        const Frame f = readFrame(fd);
        if (!f.ok)
            return -1;
        if (f.msgID == 1)
            return f.vID;
    }
}

// Gathers every message the scenario yields for half steps 0 to halfSteps - 1, in order. Two half
// steps make one step, so script(50, 0.02) is the output expected from an engine run with -n 25
// and -r 0.02.
std::vector<simengine::Message> script(long halfSteps, double step)
{
    Scenario s(testArea, step);
    std::vector<simengine::Message> out;
    for (long h = 0; h < halfSteps; ++h)
        for (simengine::Message &m : s.at(h))
            out.push_back(std::move(m));
    return out;
}

TEST(Scenario, FirstStepCreatesEverythingBeforeAnyMotion)
{
    Scenario s(testArea, 1.0);
    const std::vector<simengine::Message> first = s.at(0);
    std::vector<unsigned char> ids;
    for (const auto &m : first)
        ids.push_back(m.id);
    // Half step 0 creates three ground objects first. Then come three aircraft, each followed by
    // its update. Only after all creations come the three moves.
    EXPECT_EQ(ids, (std::vector<unsigned char>{MSG_NGRND, MSG_NGRND, MSG_NGRND, MSG_NAIRB,
                                               MSG_ABUPD, MSG_NAIRB, MSG_ABUPD, MSG_NAIRB,
                                               MSG_ABUPD, MSG_ABMOVE, MSG_ABMOVE, MSG_ABMOVE}));
    EXPECT_TRUE(s.at(1).empty());
}

TEST(Scenario, SegmentsJoinUpAndStayInsideTheArea)
{
    const auto messages = script(400, 2.0);
    std::map<std::string, std::pair<double, double>> lastEnd;
    int moves = 0;
    for (const auto &m : messages) {
        SimReport r;
        ASSERT_TRUE(decodeSimPayload(m.id, m.payload.data(), m.payload.size(), r)) << int(m.id);
        // A move carries two points, start and end. An update or a ground creation carries one
        // point, since the comparison yields 1. Other messages carry none, so they get no bounds
        // check.
        const int points = m.id == MSG_ABMOVE ? 2 : (m.id == MSG_ABUPD || m.id == MSG_NGRND);
        for (int p = 0; p < points; ++p) {
            EXPECT_LE(r.values[2 * p], testArea.west);
            EXPECT_GE(r.values[2 * p], testArea.west - testArea.eastWest);
            EXPECT_LE(r.values[2 * p + 1], testArea.north);
            EXPECT_GE(r.values[2 * p + 1], testArea.north - testArea.northSouth);
        }
        if (m.id == MSG_ABMOVE) {
            ++moves;
            // The fifth value of every move equals the step passed to the scenario.
            EXPECT_EQ(r.values[4], 2.0);
            const auto it = lastEnd.find(r.name);
            // Each aircraft's move must begin where its previous move ended. The first move of
            // each name has nothing to join and is only recorded.
            if (it != lastEnd.end()) {
                EXPECT_NEAR(r.values[0], it->second.first, 1e-9) << r.name;
                EXPECT_NEAR(r.values[1], it->second.second, 1e-9) << r.name;
            }
            lastEnd[r.name] = {r.values[2], r.values[3]};
        }
    }
    // 200 steps, three of every hundred half steps paused, three aircraft.
    EXPECT_EQ(moves, 3 * (200 - 4 * 3));
}

TEST(Scenario, PausesMidSegmentHidesAndShowsAndChangesClass)
{
    Scenario s(testArea, 1.0);
    std::vector<std::string> events;
    // 130 half steps reach past the last expected event at 120.
    for (long h = 0; h < 130; ++h) {
        for (const auto &m : s.at(h)) {
            SimReport r;
            decodeSimPayload(m.id, m.payload.data(), m.payload.size(), r);
            // Each event is recorded as "half step, message ID, name", plus the kind for class
            // changes. The names of pause and resume come out empty.
            if (m.id == MSG_PAUSE || m.id == MSG_RESUME || m.id == MSG_SHOW || m.id == MSG_HIDE ||
                m.id == MSG_CSUPD)
                events.push_back(std::to_string(h) + " " + std::to_string(m.id) + " " + r.name +
                                 (m.id == MSG_CSUPD ? " " + std::to_string(r.kind) : ""));
            if (m.id == MSG_ABMOVE) {
                // No aircraft moves from PAUSE_AT to RESUME_AT inclusive.
                EXPECT_TRUE(h < Scenario::PAUSE_AT || h > Scenario::RESUME_AT) << h;
            }
        }
    }
    // At 60 the refresh repeats the hiding before the object is shown again.
    EXPECT_EQ(events, (std::vector<std::string>{"40 15 Saucer", "60 15 Saucer", "60 14 Saucer",
                                                "60 18 Raven 0", "61 16 ", "67 17 ",
                                                "120 15 Saucer", "120 18 Raven 1"}));
}

TEST(Scenario, SameAreaAndStepGiveTheSameMessages)
{
    // Two separately built scenarios with equal inputs must agree message for message, so the
    // script can be recomputed in the test and compared with the program's output.
    const auto a = script(300, 0.5), b = script(300, 0.5);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].payload, b[i].payload);
    }
}

TEST(Scenario, AreaText)
{
    simengine::Area a;
    EXPECT_TRUE(simengine::parseArea("4800,2700,60,30", a));
    EXPECT_EQ(a.west, 4800);
    EXPECT_EQ(a.northSouth, 30);
    // The rejected inputs are: three fields, a zero size, trailing text, an empty string and
    // non-numbers.
    for (const char *bad : {"4800,2700,60", "4800,2700,0,30", "4800,2700,60,30x", "", "a,b,c,d"})
        EXPECT_FALSE(simengine::parseArea(bad, a)) << bad;
}

class Engine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own port, its own parlo and its own log directory.
        port = testsupport::freeTcpPort();
        parlo = std::make_unique<Process>("parlo", std::vector<std::string>{std::to_string(port)},
                                          dir.file("parlo.log"));
    }

    // Declared before parlo, so it is destroyed after it. Members are destroyed in reverse order,
    // and parlo's log lives in this directory.
    testsupport::TempDir dir;
    int port = 0;
    std::unique_ptr<Process> parlo;
};

TEST_F(Engine, DeliversItsScriptToTheOtherParticipantsAndEnds)
{
    const int me = join(port);
    // The test joins and asks before the engine starts, so the engine always finds a master in
    // place.
    ASSERT_EQ(askMode(me), 10); // the control centre's side is the master
    Process engine("simengine",
                   {"-a", "4800,2700,60,30", "-r", "0.02", "-n", "25", "7", std::to_string(port)},
                   dir.file("engine.log"));
    const auto expected = script(50, 0.02);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const Frame f = readFrame(me);
        ASSERT_TRUE(f.ok) << "message " << i;
        EXPECT_EQ(f.channel, 31);
        EXPECT_EQ(f.vID, 255);
        EXPECT_EQ(f.msgID, expected[i].id) << i;
        EXPECT_EQ(f.payload, expected[i].payload) << i;
    }
    // Exit code 0 is expected once all 25 steps have been sent.
    EXPECT_EQ(engine.waitExit(), 0);
    ::close(me);
}

TEST_F(Engine, NeverTakesTheMasterRoleAndDropsWhatOthersSend)
{
    const int me = join(port);
    Process engine("simengine", {"-r", "0.05", "7", std::to_string(port)}, dir.file("engine.log"));
    // The engine's first messages arrive: it joined before our mode query.
    ASSERT_TRUE(readFrame(me).ok);
    EXPECT_EQ(askMode(me), 10);
    // Traffic of the other participants is read and dropped by the engine.
    const Bytes big = testsupport::frame(3, 255, Bytes(200000, 1));
    for (int i = 0; i < 20; ++i)
        sendAll(me, big);
    ASSERT_TRUE(readFrame(me).ok);
    ::close(me);
    EXPECT_EQ(parlo->terminate(), 0);
    EXPECT_EQ(engine.waitExit(), 0);
    EXPECT_EQ(testsupport::readFile(dir.file("parlo.log")).find("dropped"), std::string::npos);
}

TEST_F(Engine, AsksTheModeWhenToldAndReportsIt)
{
    const int me = join(port);
    ASSERT_EQ(askMode(me), 10);
    // With -q the engine asks the mode. The test already holds the master role, so the engine must
    // log that it is the slave.
    Process engine("simengine", {"-q", "-r", "0.02", "-n", "1", "7", std::to_string(port)},
                   dir.file("engine.log"));
    EXPECT_EQ(engine.waitExit(), 0);
    EXPECT_NE(testsupport::readFile(dir.file("engine.log")).find("the slave"), std::string::npos);
    ::close(me);
}

TEST(EngineArguments, BadArgumentsPrintUsage)
{
    testsupport::TempDir dir;
    // The cases are: no port, a zero step, a two-field area, port 70000 (beyond 65535) and an
    // unknown option. Each must exit with 2 and print usage.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"7"},
                                                 {"-r", "0", "7", "9"},
                                                 {"-a", "1,2", "7", "9"},
                                                 {"7", "70000"},
                                                 {"-x", "7", "9"}}) {
        Process engine("simengine", args, dir.file("engine.log"));
        EXPECT_EQ(engine.waitExit(), 2);
        EXPECT_NE(testsupport::readFile(dir.file("engine.log")).find("usage"), std::string::npos);
    }
}

} // namespace
