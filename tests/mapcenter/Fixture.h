// Fixture shared by the control centre's tests: a fake collaboration peer, fake viewers and one
// mapcenter process, with helpers for the mode exchange and the viewers' traffic.
#pragma once

#include "Harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <unistd.h>

namespace mctest {

constexpr unsigned char MASTER = 10;
constexpr unsigned char SLAVE = 11;
constexpr int MAP_W = 240;
constexpr int MAP_H = 200;

inline Bytes csyncrWire()
{
    return {0, 0, 0, 0x1F, 0, 0, 0, 0x02, 0x02, 0x00};
}
inline Bytes modeQueryWire()
{
    return {0, 0, 0, 0x1E, 0, 0, 0, 0x02, 0x01, 0x00};
}

class McFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        title = "mc-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        listener = std::make_unique<ViewerListener>(tmp.file("viewers.sock"));
        env = mapEnv(listener->path());
        ASSERT_TRUE(x.ok()) << "no X display";
    }

    // Whatever happened, the control centre must not have reported memory or undefined-behaviour
    // errors.
    void TearDown() override
    {
        mc.reset();
        const std::string err = testsupport::readFile(tmp.file("stderr.txt"));
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error:"), std::string::npos) << err;
    }

    // Starts the control centre, completes registration and the mode exchange.
    void start(unsigned char mode, int appId = 7)
    {
        mc = std::make_unique<Mapcenter>(env, standardArgs(title, appId, parlo.port()),
                                         tmp.file("stderr.txt"));
        ASSERT_TRUE(parlo.accept()) << testsupport::readFile(tmp.file("stderr.txt"));
        const Bytes id = testsupport::recvExactly(parlo.fd(), 4);
        ASSERT_EQ(
            id,
            (Bytes{static_cast<unsigned char>(appId >> 24), static_cast<unsigned char>(appId >> 16),
                   static_cast<unsigned char>(appId >> 8), static_cast<unsigned char>(appId)}));
        ASSERT_EQ(testsupport::recvExactly(parlo.fd(), 10), modeQueryWire());
        toParlo(testsupport::frame(1, mode, {}, 30));
        ASSERT_EQ(testsupport::recvExactly(parlo.fd(), 10), csyncrWire());
        // A master says who leads.
        if (mode == MASTER)
            expectLeader("start");
        top = x.findTopLevel(title);
        ASSERT_NE(top, 0u) << "no window " << title;
    }

    // The next frame to parlo is the leader announcement naming this participant.
    void expectLeader(const char *what)
    {
        const Frame f = fromParlo();
        ASSERT_TRUE(f.ok) << what << ": no leader announcement";
        EXPECT_EQ(f.channel, 31) << what;
        EXPECT_EQ(int(f.msgID), 7) << what;
        EXPECT_EQ(int(f.vID), 0) << what;
        const Bytes name = {6, 't', 'e', 's', 't', 'e', 'r'};
        ASSERT_GT(f.payload.size(), name.size() + 1) << what;
        EXPECT_TRUE(std::equal(name.begin(), name.end(), f.payload.begin())) << what;
        EXPECT_EQ(f.payload.size(), name.size() + 1 + f.payload[name.size()]) << what;
    }

    void toParlo(const Bytes &bytes) { testsupport::sendAll(parlo.fd(), bytes); }
    Frame fromParlo() { return readFrame(parlo.fd()); }

    // Expects the next frame on fd to be exactly this one.
    static void expectFrame(int fd, unsigned char msgID, unsigned char vID, const Bytes &payload,
                            const char *what)
    {
        const Frame f = readFrame(fd);
        ASSERT_TRUE(f.ok) << what << ": no message";
        EXPECT_EQ(f.channel, 31) << what;
        EXPECT_EQ(int(f.msgID), int(msgID)) << what;
        EXPECT_EQ(int(f.vID), int(vID)) << what;
        EXPECT_EQ(f.payload, payload) << what;
    }

    FakeViewer acceptViewer()
    {
        FakeViewer v = listener->accept();
        EXPECT_GE(v.fd, 0) << "no viewer started";
        return v;
    }

    void launch() { x.clickButton(top, 0, mapShown ? MAP_H : 0); }
    void quit() { x.clickButton(top, 1, mapShown ? MAP_H : 0); }

    testsupport::TempDir tmp;
    FakeParlo parlo;
    std::unique_ptr<ViewerListener> listener;
    std::map<std::string, std::string> env;
    std::unique_ptr<Mapcenter> mc;
    XWindowProbe x;
    std::string title;
    Window top = 0;
    bool mapShown = true;
};

} // namespace mctest
