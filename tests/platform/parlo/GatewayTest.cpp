// parlo gateways over a real three-node NATS cluster: one master cluster-wide, relay order and
// completeness across sites, hand-over when the master leaves or its NATS node is lost, a late
// joiner at the other site, and applications kept apart.
#include "FakeParticipant.h"
#include "NatsCluster.h"
#include "ParloServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using testsupport::Bytes;
using testsupport::FakeParticipant;
using testsupport::Frame;
using testsupport::frame;
using testsupport::frameSender;
using testsupport::frameSeq;
using testsupport::NatsCluster;
using testsupport::numberedFrame;
using testsupport::ParloGateway;
using testsupport::readFile;
using testsupport::readFrame;
using testsupport::sameFrame;
using testsupport::sendAll;

namespace {

// Three NATS nodes; the gateway of site one reaches only the first node (so that losing the node
// loses the site), the gateway of site two the other two.
class Gateways : public ::testing::Test {
protected:
    void SetUp() override
    {
        cluster = std::make_unique<NatsCluster>(tmp.path(), 3);
        ASSERT_TRUE(cluster->ready());
        one = std::make_unique<ParloGateway>(tmp.file("one.log"), cluster->url(0),
                                             std::vector<std::string>{"--site", "one"});
        two = std::make_unique<ParloGateway>(tmp.file("two.log"),
                                             cluster->url(1) + "," + cluster->url(2),
                                             std::vector<std::string>{"--site", "two"});
        ASSERT_TRUE(one->listening()) << readFile(tmp.file("one.log"));
        ASSERT_TRUE(two->listening()) << readFile(tmp.file("two.log"));
    }
    std::string logs() { return readFile(tmp.file("one.log")) + readFile(tmp.file("two.log")); }

    testsupport::TempDir tmp;
    std::unique_ptr<NatsCluster> cluster;
    std::unique_ptr<ParloGateway> one, two;
};

// Reads `total` numbered frames and checks that each sender's arrive complete, unchanged and in
// order; an empty string when they did.
std::string readNumbered(int fd, std::size_t total)
{
    std::vector<std::uint32_t> next(256, 0);
    for (std::size_t i = 0; i < total; ++i) {
        const Frame f = readFrame(fd, 60000);
        if (!f.ok || f.payload.size() < 5)
            return "message " + std::to_string(i) + " missing";
        const unsigned char s = frameSender(f);
        const std::uint32_t seq = frameSeq(f);
        if (seq != next[s] || !sameFrame(f, numberedFrame(s, seq)))
            return "sender " + std::to_string(s) + ": got " + std::to_string(seq) + ", expected " +
                   std::to_string(next[s]);
        ++next[s];
    }
    return "";
}

void sendNumbered(int fd, unsigned char id, std::uint32_t n)
{
    Bytes batch;
    for (std::uint32_t seq = 0; seq < n; ++seq) {
        const Bytes m = numberedFrame(id, seq);
        batch.insert(batch.end(), m.begin(), m.end());
        if (seq % 50 == 49 || seq == n - 1) {
            sendAll(fd, batch);
            batch.clear();
        }
    }
}

} // namespace

TEST_F(Gateways, OneMasterClusterWideWhenSeveralAskAtOnce)
{
    // Several rounds, each a fresh application whose six participants ask at the same moment.
    for (std::int32_t app = 100; app < 104; ++app) {
        std::vector<std::unique_ptr<FakeParticipant>> ps;
        for (int i = 0; i < 6; ++i)
            ps.push_back(std::make_unique<FakeParticipant>(i % 2 ? two->port() : one->port(), app));
        std::vector<int> modes(ps.size(), -1);
        std::vector<std::thread> askers;
        for (std::size_t i = 0; i < ps.size(); ++i)
            askers.emplace_back([&, i] { modes[i] = ps[i]->askMode(); });
        for (auto &t : askers)
            t.join();
        int masters = 0;
        for (int m : modes) {
            EXPECT_TRUE(m == 10 || m == 11) << "answer " << m;
            masters += m == 10;
        }
        EXPECT_EQ(masters, 1) << "application " << app << "\n" << logs();
        // Asked again, everybody keeps the answer it had.
        for (std::size_t i = 0; i < ps.size(); ++i)
            EXPECT_EQ(ps[i]->askMode(), modes[i]);
    }
}

TEST_F(Gateways, RelayAcrossSitesIsCompleteAndInSenderOrderAndStaysInItsApplication)
{
    FakeParticipant a(one->port(), 9), b(two->port(), 9), c(two->port(), 9), d(one->port(), 9);
    FakeParticipant stranger(one->port(), 10), strangerPeer(two->port(), 10);
    ASSERT_EQ(a.askMode(), 10);
    ASSERT_EQ(b.askMode(), 11);
    ASSERT_EQ(c.askMode(), 11);
    ASSERT_EQ(d.askMode(), 11);
    ASSERT_EQ(stranger.askMode(), 10);
    ASSERT_EQ(strangerPeer.askMode(), 11);

    constexpr std::uint32_t N = 5000;
    // a at site one and b at site two send; everybody else reads both (d a's from its own site).
    std::string errA, errB, errC, errD;
    std::thread ra([&] { errA = readNumbered(a.fd(), N); });
    std::thread rb([&] { errB = readNumbered(b.fd(), N); });
    std::thread rc([&] { errC = readNumbered(c.fd(), 2 * N); });
    std::thread rd([&] { errD = readNumbered(d.fd(), 2 * N); });
    std::thread sa([&] { sendNumbered(a.fd(), 1, N); });
    std::thread sb([&] { sendNumbered(b.fd(), 2, N); });
    sa.join();
    sb.join();
    ra.join();
    rb.join();
    rc.join();
    rd.join();
    EXPECT_EQ(errA, "");
    EXPECT_EQ(errB, "");
    EXPECT_EQ(errC, "");
    EXPECT_EQ(errD, "");

    // Nothing of application 9 reached application 10 at either site: the first message each
    // stranger gets is the other's.
    sendAll(strangerPeer.fd(), frame(2, 1, {7}));
    EXPECT_TRUE(sameFrame(readFrame(stranger.fd(), 30000), frame(2, 1, {7})));
    sendAll(stranger.fd(), frame(3, 2, {8}));
    EXPECT_TRUE(sameFrame(readFrame(strangerPeer.fd(), 30000), frame(3, 2, {8})));
    EXPECT_EQ(logs().find("lost on the way"), std::string::npos) << logs();
}

TEST_F(Gateways, WhenTheMasterLeavesTheOthersAreToldAndTheFirstToAskLeads)
{
    auto a = std::make_unique<FakeParticipant>(one->port(), 7);
    FakeParticipant b(two->port(), 7), c(one->port(), 7);
    ASSERT_EQ(a->askMode(), 10);
    ASSERT_EQ(b.askMode(), 11);
    ASSERT_EQ(c.askMode(), 11);
    a->leave();
    EXPECT_TRUE(b.waitForMasterLeft()) << logs();
    EXPECT_TRUE(c.waitForMasterLeft()) << logs();
    // Both press at once: one leads, the other is told no.
    int modeB = -1, modeC = -1;
    std::thread tb([&] { modeB = b.takeControl(); });
    std::thread tc([&] { modeC = c.takeControl(); });
    tb.join();
    tc.join();
    EXPECT_EQ((modeB == 10) + (modeC == 10), 1) << modeB << " " << modeC << "\n" << logs();
    EXPECT_EQ((modeB == 11) + (modeC == 11), 1) << modeB << " " << modeC;
    // The new master's messages reach the other site.
    FakeParticipant &leader = modeB == 10 ? b : c;
    FakeParticipant &follower = modeB == 10 ? c : b;
    sendAll(leader.fd(), frame(4, 0, {0, 1, 0, 2, 0, 3, 0, 4}));
    EXPECT_TRUE(sameFrame(readFrame(follower.fd(), 30000), frame(4, 0, {0, 1, 0, 2, 0, 3, 0, 4})));
    // Nobody became master without asking: a newcomer is a slave.
    FakeParticipant late(two->port(), 7);
    EXPECT_EQ(late.askMode(), 11);
}

namespace {

// Where the master records' stream is led when the master's node is lost: by that node (the
// records can be neither read nor written until the other two have elected a new leader, which
// takes NATS a few seconds, and by then the lost master's record has run out), or by a node that
// stays.
struct NodeLoss {
    const char *name;
    int streamNode;
};

void PrintTo(const NodeLoss &loss, std::ostream *out)
{
    *out << loss.name;
}

class GatewaysLosingANode : public Gateways, public ::testing::WithParamInterface<NodeLoss> {};

} // namespace

TEST_P(GatewaysLosingANode, WhenTheMastersNodeIsKilledAnotherSiteTakesOverAfterTheLease)
{
    // Placed before anybody joins, so that the node is lost soon after site two has answered
    // its participant, possibly before its gateway has looked at the record on its own.
    ASSERT_TRUE(cluster->leadStream(GetParam().streamNode, "KV_parlo_masters"))
        << cluster->streamLeader(GetParam().streamNode, "KV_parlo_masters");
    FakeParticipant a(one->port(), 12), b(two->port(), 12);
    ASSERT_EQ(a.askMode(), 10);
    ASSERT_EQ(b.askMode(), 11);
    sendAll(a.fd(), frame(4, 0, {0, 1, 0, 2, 0, 3, 0, 4}));
    ASSERT_TRUE(sameFrame(readFrame(b.fd(), 30000), frame(4, 0, {0, 1, 0, 2, 0, 3, 0, 4})));

    const auto killed = std::chrono::steady_clock::now();
    cluster->kill(0);
    // Site two learns that nobody leads once the lease has run out, and takes over.
    ASSERT_TRUE(b.waitForMasterLeft(120000)) << logs() << cluster->log(1).substr(0, 6000);
    const auto told = std::chrono::steady_clock::now();
    int mode = -1;
    // While the cluster is still electing new leaders a claim may fail; ask until it is granted.
    for (int i = 0; i < 30 && mode != 10; ++i) {
        mode = b.takeControl();
        if (mode != 10)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(mode, 10) << logs();
    const auto granted = std::chrono::steady_clock::now();
    using ms = std::chrono::milliseconds;
    std::printf("hand-over after the master's node was killed (lease 2 s, %s): notice after %lld "
                "ms, control granted after %lld ms\n",
                GetParam().name,
                static_cast<long long>(std::chrono::duration_cast<ms>(told - killed).count()),
                static_cast<long long>(std::chrono::duration_cast<ms>(granted - killed).count()));
    // The cut-off site ends its participants' links instead of keeping a second master.
    EXPECT_TRUE(testsupport::waitForEof(a.fd(), 60000)) << logs();
}

INSTANTIATE_TEST_SUITE_P(Gateways, GatewaysLosingANode,
                         ::testing::Values(NodeLoss{"RecordsLedByTheLostNode", 0},
                                           NodeLoss{"RecordsLedByAnotherNode", 2}),
                         [](const ::testing::TestParamInfo<NodeLoss> &p) {
                             return std::string(p.param.name);
                         });

TEST_F(Gateways, ALateJoinerAtTheOtherSiteReachesTheMastersState)
{
    FakeParticipant master(one->port(), 21);
    ASSERT_EQ(master.askMode(), 10);
    FakeParticipant late(two->port(), 21);
    ASSERT_EQ(late.askMode(), 11);
    // The newcomer's synchronisation request reaches the master, whose answer reaches it.
    sendAll(late.fd(), frame(2, 0, {}));
    const Frame request = readFrame(master.fd(), 30000);
    EXPECT_TRUE(sameFrame(request, frame(2, 0, {})));
    sendAll(master.fd(), frame(3, 0, {0x05}));
    sendAll(master.fd(), frame(4, 0, {0, 40, 0, 60, 0, 60, 0, 40}));
    EXPECT_TRUE(sameFrame(readFrame(late.fd(), 30000), frame(3, 0, {0x05})));
    EXPECT_TRUE(sameFrame(readFrame(late.fd(), 30000), frame(4, 0, {0, 40, 0, 60, 0, 60, 0, 40})));
}

namespace {

// One NATS node whose users may reach only their application's subjects: alpha application 5,
// beta application 6.
std::string usersConfig()
{
    auto user = [](const std::string &name, const std::string &password, int app) {
        const std::string a = std::to_string(app);
        return "{ user: " + name + ", password: \"" + password +
               "\", permissions: { publish: [\"parlo." + a + ".>\", \"$KV.parlo_masters.app_" + a +
               "\", \"$JS.API.INFO\", \"$JS.API.STREAM.INFO.KV_parlo_masters\", "
               "\"$JS.API.STREAM.CREATE.KV_parlo_masters\", "
               "\"$JS.API.STREAM.MSG.GET.KV_parlo_masters\"], subscribe: [\"parlo." +
               a + ".>\", \"_INBOX.>\"] } }";
    };
    return "authorization { users = [ " + user("alpha", "alpha-secret-1", 5) + ", " +
           user("beta", "beta-secret-2", 6) + " ] }\n";
}

class GatewayAccess : public ::testing::Test {
protected:
    std::string log(const std::string &name) { return readFile(tmp.file(name)); }
    testsupport::TempDir tmp;
};

} // namespace

TEST_F(GatewayAccess, WrongOrMissingCredentialsAreRefusedWithoutShowingThem)
{
    NatsCluster nats(tmp.path(), 1, usersConfig());
    ASSERT_TRUE(nats.ready());
    struct Case {
        const char *name;
        const char *creds; // nullptr: no --creds
    };
    const Case cases[] = {
        {"wrong password", "user = alpha\npassword = not-the-secret-9\n"},
        {"unknown user", "user = gamma\npassword = gamma-secret-3\n"},
        {"no credentials", nullptr},
    };
    for (const Case &c : cases) {
        std::vector<std::string> options;
        if (c.creds != nullptr) {
            testsupport::writeFile(tmp.file("bad.creds"), c.creds);
            options = {"--creds", tmp.file("bad.creds")};
        }
        ParloGateway gateway(tmp.file("bad.log"), nats.url(0), options);
        EXPECT_EQ(gateway.waitExit(60000), 1) << c.name;
        const std::string text = log("bad.log");
        EXPECT_NE(text.find("NATS refused the gateway"), std::string::npos) << c.name << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << c.name << text;
    }
}

TEST_F(GatewayAccess, AGatewaySeesOnlyTheApplicationsItsCredentialsAllow)
{
    NatsCluster nats(tmp.path(), 1, usersConfig());
    ASSERT_TRUE(nats.ready());
    testsupport::writeFile(tmp.file("alpha.creds"),
                           "# site one's gateway\nuser = alpha\npassword = alpha-secret-1\n");
    testsupport::writeFile(tmp.file("beta.creds"), "user = beta\npassword = beta-secret-2\n");
    ParloGateway alpha(tmp.file("alpha.log"), nats.url(0), {"--creds", tmp.file("alpha.creds")});
    ParloGateway alpha2(tmp.file("alpha2.log"), nats.url(0), {"--creds", tmp.file("alpha.creds")});
    ParloGateway beta(tmp.file("beta.log"), nats.url(0), {"--creds", tmp.file("beta.creds")});
    ASSERT_TRUE(alpha.listening()) << log("alpha.log");
    ASSERT_TRUE(alpha2.listening()) << log("alpha2.log");
    ASSERT_TRUE(beta.listening()) << log("beta.log");

    // Application 5 works between the gateways that may carry it.
    FakeParticipant a(alpha.port(), 5), b(alpha2.port(), 5);
    EXPECT_EQ(a.askMode(), 10);
    EXPECT_EQ(b.askMode(), 11);
    sendAll(a.fd(), frame(4, 0, {0, 1, 0, 2, 0, 3, 0, 4}));
    EXPECT_TRUE(sameFrame(readFrame(b.fd(), 30000), frame(4, 0, {0, 1, 0, 2, 0, 3, 0, 4})));
    // A participant of application 6 at alpha's gateway is turned away; at beta's it is served
    // and sees nothing of application 5.
    FakeParticipant intruder(alpha.port(), 6);
    EXPECT_TRUE(testsupport::waitForEof(intruder.fd(), 30000)) << log("alpha.log");
    EXPECT_NE(log("alpha.log").find("application 6 is not open to this gateway"), std::string::npos)
        << log("alpha.log");
    FakeParticipant other(beta.port(), 6);
    EXPECT_EQ(other.askMode(), 10);
    sendAll(a.fd(), frame(4, 0, {9, 9, 9, 9, 9, 9, 9, 9}));
    EXPECT_TRUE(sameFrame(readFrame(b.fd(), 30000), frame(4, 0, {9, 9, 9, 9, 9, 9, 9, 9})));
    EXPECT_EQ(testsupport::pendingBytes(other.fd()), 0u);
    for (const char *name : {"alpha.log", "alpha2.log", "beta.log"})
        EXPECT_EQ(log(name).find("secret"), std::string::npos) << log(name);
}

TEST_F(GatewayAccess, GatewaysReachNatsOverTlsWithASelfMadeAuthority)
{
    // A certificate authority of our own and a certificate for the node at 127.0.0.1.
    const std::string d = tmp.path();
    const std::string cmd =
        "cd '" + d + "' && " +
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=parlo test authority' && "
        "openssl req -newkey rsa:2048 -nodes -keyout node.key -out node.csr -subj '/CN=127.0.0.1' "
        "&& "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > node.ext && "
        "openssl x509 -req -in node.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out node.pem "
        "-days 2 -extfile node.ext";
    ASSERT_EQ(std::system(("(" + cmd + ") >'" + d + "/openssl.log' 2>&1").c_str()), 0)
        << readFile(d + "/openssl.log");
    NatsCluster nats(d, 1,
                     "tls { cert_file: \"" + d + "/node.pem\", key_file: \"" + d +
                         "/node.key\", ca_file: \"" + d + "/ca.pem\" }\n",
                     "tls");
    ASSERT_TRUE(nats.ready());
    testsupport::writeFile(tmp.file("tls.creds"), "tls_ca = " + d + "/ca.pem\n");
    ParloGateway one(tmp.file("one.log"), nats.url(0), {"--creds", tmp.file("tls.creds")});
    ParloGateway two(tmp.file("two.log"), nats.url(0), {"--creds", tmp.file("tls.creds")});
    ASSERT_TRUE(one.listening()) << readFile(tmp.file("one.log"));
    ASSERT_TRUE(two.listening()) << readFile(tmp.file("two.log"));
    FakeParticipant a(one.port(), 3), b(two.port(), 3);
    EXPECT_EQ(a.askMode(), 10);
    EXPECT_EQ(b.askMode(), 11);
    sendAll(b.fd(), frame(2, 0, {}));
    EXPECT_TRUE(sameFrame(readFrame(a.fd(), 30000), frame(2, 0, {})));

    // Without the authority the node's certificate is not trusted: the gateway ends with 1.
    ParloGateway untrusting(tmp.file("untrusting.log"), nats.url(0));
    EXPECT_EQ(untrusting.waitExit(60000), 1) << readFile(tmp.file("untrusting.log"));
}

namespace {

// Frames in a recording file written by parlo-replay export; -1 when it cannot be read.
int framesInRecording(const std::string &path)
{
    const std::string data = readFile(path);
    if (data.compare(0, 10, "PARLOREC1\n") != 0)
        return -1;
    std::size_t pos = 10;
    int frames = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data());
    const auto get32 = [&](std::size_t at) {
        return (std::uint32_t(p[at]) << 24) | (std::uint32_t(p[at + 1]) << 16) |
               (std::uint32_t(p[at + 2]) << 8) | std::uint32_t(p[at + 3]);
    };
    while (pos + 12 <= data.size()) {
        const std::size_t end = pos + 12 + get32(pos + 8);
        for (pos += 12; pos + 10 <= end; pos += 10 + get32(pos + 4) - 2)
            ++frames;
        pos = end;
    }
    return frames;
}

} // namespace

TEST(GatewayRecording, ARecordedSessionIsExportedAndPlayedBackInItsOrder)
{
    testsupport::TempDir tmp;
    NatsCluster nats(tmp.path(), 1);
    ASSERT_TRUE(nats.ready());
    ParloGateway gateway(tmp.file("gw.log"), nats.url(0), {"--record"});
    ASSERT_TRUE(gateway.listening()) << readFile(tmp.file("gw.log"));

    // The session: the master's messages, some time apart, and a newcomer's request among them.
    std::vector<Bytes> session;
    {
        FakeParticipant master(gateway.port(), 31), other(gateway.port(), 31);
        ASSERT_EQ(master.askMode(), 10);
        ASSERT_EQ(other.askMode(), 11);
        for (std::uint32_t i = 0; i < 12; ++i) {
            const Bytes m = numberedFrame(1, i);
            sendAll(master.fd(), m);
            EXPECT_TRUE(sameFrame(readFrame(other.fd(), 30000), m));
            session.push_back(m);
            if (i == 5) {
                const Bytes request = frame(2, 0, {});
                sendAll(other.fd(), request);
                EXPECT_TRUE(sameFrame(readFrame(master.fd(), 30000), request));
                session.push_back(request);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The stream takes the messages in shortly after the participants had them.
    const std::string file = tmp.file("session.rec");
    for (int i = 0; i < 100 && framesInRecording(file) != static_cast<int>(session.size()); ++i) {
        testsupport::BuiltProgram exporter(
            "parlo-replay", {"export", "--nats", nats.url(0), "31", file}, tmp.file("export.log"));
        EXPECT_EQ(exporter.waitExit(60000), 0) << readFile(tmp.file("export.log"));
        if (framesInRecording(file) != static_cast<int>(session.size()))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(framesInRecording(file), static_cast<int>(session.size()));

    // Played into a fresh server, from the file and straight from the stream, faster than
    // recorded: a participant that joins gets the whole session in its order.
    const std::vector<std::vector<std::string>> sources = {{"--file", file},
                                                           {"--nats", nats.url(0)}};
    for (const auto &source : sources) {
        const std::string playLog = tmp.file("play" + source[0] + ".log");
        testsupport::ParloServer fresh(tmp.file("fresh" + source[0] + ".log"));
        std::vector<std::string> args{"play", "--speed", "4"};
        args.insert(args.end(), source.begin(), source.end());
        args.push_back("31");
        args.push_back(std::to_string(fresh.port()));
        testsupport::BuiltProgram player("parlo-replay", args, playLog);
        for (int i = 0; i < 3000 && readFile(playLog).find("waiting") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        FakeParticipant viewer(fresh.port(), 31);
        EXPECT_EQ(viewer.askMode(), 11);
        sendAll(viewer.fd(), frame(2, 0, {}));
        for (std::size_t i = 0; i < session.size(); ++i)
            EXPECT_TRUE(sameFrame(readFrame(viewer.fd(), 30000), session[i]))
                << source[0] << ": message " << i << "\n"
                << readFile(playLog);
        EXPECT_EQ(player.waitExit(60000), 0) << readFile(playLog);
    }
}
