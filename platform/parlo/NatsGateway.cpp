// The gateway: local participants are served as by the single server (same framing, same
// queue limits); what they send is also published on NATS for the other gateways of the
// application, and the master of each application is a JetStream key-value record with a lease.
//
// Threads: the main loop owns the participants' sockets; the NATS client delivers messages on its
// own thread into a bounded inbox; an election thread performs the blocking key-value requests
// (claim, renew, release, watch) so that a slow or lost NATS node never stalls the relaying. Both
// hand their results to the main loop through a wake-up pipe.
#include "platform/parlo/NatsGateway.h"

#include "platform/parlo/Credentials.h"
#include "platform/parlo/Listener.h"
#include "platform/parlo/Wire.h"

#include <nats/nats.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace parlo {

using namespace wire;

namespace {

// Messages from NATS waiting for the main loop; the NATS thread waits beyond this (and NATS then
// holds them in the subscription, up to its own limits).
constexpr std::size_t INBOX_LIMIT = 16u * 1024u * 1024u;
// Envelope of a relayed batch: sending gateway, participant number, batch sequence number.
constexpr std::size_t ENVELOPE_SIZE = 8 + 4 + 8;
constexpr const char *BUCKET = "parlo_masters";
// How long a NATS cluster may refuse three replicas of the master records before a gateway
// settles for fewer. A cluster still forming and one of two nodes refuse them alike ("no suitable
// peers"), the former only until its nodes have announced themselves.
constexpr int FEWER_REPLICAS_AFTER_S = 10;
// How long a successful claim waits before it checks that it is still the last record.
constexpr int CLAIM_SETTLE_MS = 100;
// The value of a record given up by its master.
constexpr const char *FREE = "-";

using Clock = std::chrono::steady_clock;

std::string appKey(std::int32_t app)
{
    return "app_" + std::to_string(app);
}

std::string msgSubject(std::int32_t app)
{
    return "parlo." + std::to_string(app) + ".msg";
}

std::string ctlSubject(std::int32_t app)
{
    return "parlo." + std::to_string(app) + ".ctl";
}

// The last error of this thread's NATS calls, for log lines (never carries credentials).
std::string natsError(natsStatus s)
{
    const char *text = nats_GetLastError(nullptr);
    std::string out = natsStatus_GetText(s);
    if (text != nullptr && *text != '\0' && out.find(text) == std::string::npos)
        out += std::string(": ") + text;
    return out;
}

// A URL as it may be logged: without user information.
std::string printableUrl(const std::string &url)
{
    const auto scheme = url.find("://");
    const auto start = scheme == std::string::npos ? 0 : scheme + 3;
    const auto at = url.find('@', start);
    if (at == std::string::npos)
        return url;
    return url.substr(0, start) + url.substr(at + 1);
}

} // namespace

struct Gateway::State {
    struct Participant {
        int fd = -1;
        int number = 0;
        bool registered = false;
        std::int32_t app = 0;
        bool asked = false; // the mode has been decided and answered
        int asking = 0;     // requests waiting for the claim under way for it
        bool master = false;
        std::uint64_t seq = 0; // sequence number of its next published batch
        std::string in;
        std::string out;
        std::size_t outPos = 0;
        std::size_t queued() const { return out.size() - outPos; }
    };
    struct Application {
        std::vector<int> members;
        int master = -1;          // local participant holding the role, -1 when none here
        bool leaderKnown = false; // some participant, here or elsewhere, holds the role
        natsSubscription *sub = nullptr;
        // Next batch expected from each remote sender (gateway, participant).
        std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint64_t> next;
    };

    // Work for the election thread and what it reports back.
    struct Job {
        enum Kind { Claim, Release, Watch, Unwatch } kind;
        std::int32_t app;
        int number;
        bool takeControl;
    };
    struct Result {
        enum Kind { Granted, Refused, Gone, Present, Lost } kind;
        std::int32_t app;
        int number;
        bool takeControl;
    };

    explicit State(const GatewaySettings &s) : settings(s) {}

    GatewaySettings settings;
    std::uint64_t gatewayId = 0;
    int listenFd = -1, wakeRead = -1, wakeWrite = -1, boundPort = 0;
    int nextNumber = 1;
    std::map<int, std::unique_ptr<Participant>> participants;
    std::map<std::int32_t, Application> apps;
    std::vector<int> toDrop;
    std::string batch; // reused buffer for the envelope of a published batch

    natsOptions *opts = nullptr;
    natsConnection *nc = nullptr;
    jsCtx *js = nullptr;
    kvStore *kv = nullptr;
    int maxNatsPayload = 1024 * 1024;

    std::mutex mutex;
    std::condition_variable inboxSpace;
    std::deque<natsMsg *> inbox;
    std::size_t inboxBytes = 0;
    std::deque<Result> results;
    std::atomic<bool> stopping{false};
    std::atomic<bool> connected{false};
    std::atomic<std::int64_t> disconnectedAtMs{0};
    bool linksEnded = false; // participants were sent away after losing NATS beyond the lease

    std::mutex jobMutex;
    std::condition_variable jobReady;
    std::deque<Job> jobs;
    std::thread election;

    // Election thread state: the records it holds and the applications it watches.
    std::map<std::int32_t, std::uint64_t> held; // app -> revision of our record
    std::map<std::int32_t, std::string> heldValue;
    // What this gateway last saw of an application's record: whether a master held it, its
    // revision, and since when (this host's clock) that revision has not changed. A holder
    // rewrites its record three times per lease; a revision unchanged for a whole lease belongs
    // to a lost master. Judged by each observer on its own clock, so that the hosts' clocks
    // need not agree, and independent of the stream's own expiry (which a stream whose leader
    // moved to another node was seen not to apply).
    struct Seen {
        bool present = false;
        std::uint64_t rev = 0;
        Clock::time_point since{};
    };
    std::map<std::int32_t, Seen> watched;
    std::set<std::int32_t> recorded;

    std::int64_t leaseMs() const { return static_cast<std::int64_t>(settings.leaseSeconds * 1000); }

    void wake()
    {
        const char c = 1;
        if (wakeWrite >= 0)
            (void)!::write(wakeWrite, &c, 1);
    }

    // ---- NATS connection -------------------------------------------------------------------

    int applyCredentials()
    {
        return settings.credsFile.empty() ? 0 : applyCredentialsFile(opts, settings.credsFile);
    }

    static void onDisconnected(natsConnection *, void *closure)
    {
        auto *self = static_cast<State *>(closure);
        if (self->stopping)
            return;
        self->connected = false;
        self->disconnectedAtMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count();
        std::fputs("parlo: lost the connection to NATS; reconnecting\n", stderr);
        self->wake();
    }

    static void onReconnected(natsConnection *nc, void *closure)
    {
        auto *self = static_cast<State *>(closure);
        self->connected = true;
        char url[256] = "";
        natsConnection_GetConnectedUrl(nc, url, sizeof url);
        std::fprintf(stderr, "parlo: reconnected to NATS at %s\n", printableUrl(url).c_str());
        self->wake();
    }

    static void onError(natsConnection *, natsSubscription *, natsStatus err, void *)
    {
        std::fprintf(stderr, "parlo: NATS reports: %s\n", natsStatus_GetText(err));
    }

    int connect()
    {
        if (natsOptions_Create(&opts) != NATS_OK)
            return -1;
        std::vector<const char *> urls;
        for (const auto &u : settings.natsUrls)
            urls.push_back(u.c_str());
        const std::string name = "parlo " + settings.site;
        natsStatus s = natsOptions_SetServers(opts, urls.data(), static_cast<int>(urls.size()));
        if (s == NATS_OK)
            s = natsOptions_SetName(opts, name.c_str());
        // Our own publications come back to nobody: local participants are served directly.
        if (s == NATS_OK)
            s = natsOptions_SetNoEcho(opts, true);
        if (s == NATS_OK)
            s = natsOptions_SetNoRandomize(opts, true);
        // Relayed batches go out at once instead of waiting for the client's flusher (which
        // added about a millisecond to every message); a batch is already all that one read of
        // a participant brought.
        if (s == NATS_OK)
            s = natsOptions_SetSendAsap(opts, true);
        // A gateway uses the nodes it was given (its site's), not the others the cluster
        // announces: losing them is losing the site.
        if (s == NATS_OK)
            s = natsOptions_SetIgnoreDiscoveredServers(opts, true);
        if (s == NATS_OK)
            s = natsOptions_SetMaxReconnect(opts, -1);
        if (s == NATS_OK)
            s = natsOptions_SetReconnectWait(opts, 200);
        // A silent node is noticed within about a lease.
        const std::int64_t ping = std::max<std::int64_t>(500, leaseMs() / 3);
        if (s == NATS_OK)
            s = natsOptions_SetPingInterval(opts, ping);
        if (s == NATS_OK)
            s = natsOptions_SetMaxPingsOut(opts, 2);
        if (s == NATS_OK)
            s = natsOptions_SetFailRequestsOnDisconnect(opts, true);
        if (s == NATS_OK)
            s = natsOptions_SetReconnectBufSize(opts, 8 * 1024 * 1024);
        if (s == NATS_OK)
            s = natsOptions_SetDisconnectedCB(opts, onDisconnected, this);
        if (s == NATS_OK)
            s = natsOptions_SetReconnectedCB(opts, onReconnected, this);
        if (s == NATS_OK)
            s = natsOptions_SetErrorHandler(opts, onError, this);
        if (s != NATS_OK) {
            std::fprintf(stderr, "parlo: bad NATS settings: %s\n", natsStatus_GetText(s));
            return -1;
        }
        if (applyCredentials() != 0)
            return -1;
        s = natsConnection_Connect(&nc, opts);
        if (s != NATS_OK) {
            const std::string why = natsError(s);
            if (s == NATS_CONNECTION_AUTH_FAILED || s == NATS_NOT_PERMITTED ||
                s == NATS_SSL_ERROR || why.find("uthorization") != std::string::npos)
                std::fprintf(stderr, "parlo: NATS refused the gateway: %s\n", why.c_str());
            else
                std::fprintf(stderr, "parlo: cannot connect to NATS: %s\n", why.c_str());
            return -1;
        }
        connected = true;
        char url[256] = "";
        natsConnection_GetConnectedUrl(nc, url, sizeof url);
        std::fprintf(stderr, "parlo: site %s connected to NATS at %s\n", settings.site.c_str(),
                     printableUrl(url).c_str());
        const std::int64_t maxPayload = natsConnection_GetMaxPayload(nc);
        if (maxPayload > 0)
            maxNatsPayload = static_cast<int>(std::min<std::int64_t>(maxPayload, 64 << 20));
        return 0;
    }

    // The key-value bucket of master records: bound when it exists, otherwise created with three
    // replicas, so that the records outlive the loss of any one node. Only a server that is not
    // clustered gets a single replica: a cluster that has just formed was seen to refuse three
    // for a moment (its meta leader did not know all the nodes yet), and settling for one put the
    // records on a single node whose loss stopped every hand-over. A cluster that keeps refusing
    // three (it has two nodes) gets one after a while, with a warning. Retried while JetStream
    // is still electing its leaders.
    int prepareBucket()
    {
        jsOptions jo;
        jsOptions_Init(&jo);
        jo.Wait = std::max<std::int64_t>(2000, leaseMs() / 2);
        if (natsConnection_JetStream(&js, nc, &jo) != NATS_OK) {
            std::fputs("parlo: no JetStream context\n", stderr);
            return -1;
        }
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        std::string last;
        bool clustered = true;
        // Since when the cluster has answered that it cannot place three replicas.
        bool refused = false;
        Clock::time_point refusedSince{};
        while (Clock::now() < deadline && !stopping) {
            natsStatus s = js_KeyValue(&kv, js, BUCKET);
            if (s == NATS_OK)
                return checkLease();
            std::vector<int> counts{3};
            if (!clustered)
                counts = {1};
            else if (refused &&
                     Clock::now() - refusedSince >= std::chrono::seconds(FEWER_REPLICAS_AFTER_S))
                counts = {3, 1}; // of two nodes, one that stays keeps a single replica going
            for (int replicas : counts) {
                kvConfig cfg;
                kvConfig_Init(&cfg);
                cfg.Bucket = BUCKET;
                cfg.History = 1;
                cfg.TTL = leaseMs() * 1000000; // nanoseconds
                // On disk: a node that restarts has them again.
                cfg.StorageType = js_FileStorage;
                cfg.Replicas = replicas;
                s = js_CreateKeyValue(&kv, js, &cfg);
                if (s == NATS_OK) {
                    std::fprintf(stderr,
                                 "parlo: created the master records (%d replicas, lease %.1f s)\n",
                                 replicas, settings.leaseSeconds);
                    if (clustered && replicas < 3)
                        warnFewReplicas(replicas);
                    return 0;
                }
                last = natsError(s);
                if (s == NATS_NOT_PERMITTED || last.find("ermission") != std::string::npos) {
                    std::fprintf(stderr, "parlo: NATS refused the gateway: %s\n", last.c_str());
                    return -1;
                }
                if (replicas > 1 && last.find("non-clustered") != std::string::npos) {
                    clustered = false;
                    break;
                }
                const bool placement = last.find("suitable peers") != std::string::npos ||
                                       last.find("insufficient resources") != std::string::npos;
                if (replicas == 3 && placement && !refused) {
                    refused = true;
                    refusedSince = Clock::now();
                }
            }
            if (clustered)
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        std::fprintf(stderr, "parlo: JetStream is not available: %s\n", last.c_str());
        return -1;
    }

    static void warnFewReplicas(int replicas)
    {
        std::fprintf(stderr,
                     "parlo: the master records have only %d of 3 replicas: losing a NATS node "
                     "that keeps them stops the hand-over of masters\n",
                     replicas);
    }

    int checkLease()
    {
        kvStatus *st = nullptr;
        if (kvStore_Status(&st, kv) == NATS_OK) {
            const std::int64_t ttl = kvStatus_TTL(st) / 1000000;
            if (ttl != leaseMs())
                std::fprintf(stderr,
                             "parlo: the master records keep the lease of %.1f s they were "
                             "created with\n",
                             static_cast<double>(ttl) / 1000.0);
            kvStatus_Destroy(st);
        }
        std::fputs("parlo: master records ready\n", stderr);
        return 0;
    }

    static void onMessage(natsConnection *, natsSubscription *, natsMsg *msg, void *closure)
    {
        auto *self = static_cast<State *>(closure);
        const auto size = static_cast<std::size_t>(natsMsg_GetDataLength(msg));
        std::unique_lock<std::mutex> lock(self->mutex);
        // Push back on NATS while the main loop is behind: the subscription keeps the rest.
        self->inboxSpace.wait(lock, [&] {
            return self->stopping || self->inboxBytes == 0 ||
                   self->inboxBytes + size <= INBOX_LIMIT;
        });
        if (self->stopping) {
            natsMsg_Destroy(msg);
            return;
        }
        self->inbox.push_back(msg);
        self->inboxBytes += size;
        lock.unlock();
        self->wake();
    }

    // ---- Election thread -------------------------------------------------------------------

    std::string recordValue(int number) const
    {
        char id[17];
        std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(gatewayId));
        return settings.site + " " + id + " " + std::to_string(number);
    }

    void post(Result r)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            results.push_back(r);
        }
        wake();
    }

    void electionLoop()
    {
        const auto period = std::chrono::milliseconds(std::max<std::int64_t>(100, leaseMs() / 3));
        auto nextTick = Clock::now() + period;
        for (;;) {
            Job job{};
            bool haveJob = false;
            {
                std::unique_lock<std::mutex> lock(jobMutex);
                jobReady.wait_until(lock, nextTick, [&] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                if (!jobs.empty()) {
                    job = jobs.front();
                    jobs.pop_front();
                    haveJob = true;
                }
            }
            if (haveJob)
                runJob(job);
            if (Clock::now() >= nextTick) {
                renewAndWatch();
                nextTick = Clock::now() + period;
            }
        }
    }

    std::string recordSubject(std::int32_t app) const
    {
        return std::string("$KV.") + BUCKET + "." + appKey(app);
    }

    // Reads an application's record through the stream's leader (replicas may lag behind), so
    // that a claim expects the revision that is really the last. NATS_OK with the value and its
    // revision, NATS_NOT_FOUND when there is none (never set, or its lease ran out).
    natsStatus readRecord(std::int32_t app, std::string &value, std::uint64_t &rev)
    {
        natsMsg *m = nullptr;
        jsErrCode code = static_cast<jsErrCode>(0);
        const std::string stream = std::string("KV_") + BUCKET;
        const natsStatus s =
            js_GetLastMsg(&m, js, stream.c_str(), recordSubject(app).c_str(), nullptr, &code);
        if (s != NATS_OK)
            return s;
        value.assign(natsMsg_GetData(m), static_cast<std::size_t>(natsMsg_GetDataLength(m)));
        rev = natsMsg_GetSequence(m);
        natsMsg_Destroy(m);
        return NATS_OK;
    }

    // Writes an application's record if its last revision is still `expected` (0: there is no
    // record). 1 written (rev is the new revision), 0 another revision is there, -1 no answer.
    // The expectation is sent explicitly: the client library treats an expected revision of 0
    // as no expectation at all, which would let two first claims both succeed.
    int writeRecord(std::int32_t app, const std::string &value, std::uint64_t expected,
                    std::uint64_t *rev)
    {
        natsMsg *m = nullptr;
        natsMsg *reply = nullptr;
        if (natsMsg_Create(&m, recordSubject(app).c_str(), nullptr, value.data(),
                           static_cast<int>(value.size())) != NATS_OK)
            return -1;
        natsMsgHeader_Set(m, "Nats-Expected-Last-Subject-Sequence",
                          std::to_string(expected).c_str());
        const natsStatus s = natsConnection_RequestMsg(&reply, nc, m, requestTimeoutMs());
        natsMsg_Destroy(m);
        if (s != NATS_OK) {
            std::fprintf(stderr, "parlo: no answer from JetStream for application %d: %s\n", app,
                         natsError(s).c_str());
            return -1;
        }
        const std::string ack(natsMsg_GetData(reply),
                              static_cast<std::size_t>(natsMsg_GetDataLength(reply)));
        natsMsg_Destroy(reply);
        if (ack.find("\"error\"") != std::string::npos) {
            if (ack.find("10071") != std::string::npos)
                return 0;
            std::fprintf(stderr, "parlo: JetStream refused the record of application %d: %s\n", app,
                         ack.c_str());
            return -1;
        }
        const auto at = ack.find("\"seq\":");
        if (at == std::string::npos)
            return -1;
        if (rev != nullptr)
            *rev = std::strtoull(ack.c_str() + at + 6, nullptr, 10);
        return 1;
    }

    // A replicated stream of this NATS version checks the expected revision before the write is
    // agreed on by the replicas, so two claims sent at the same moment can both be accepted
    // (seen in about one of six simultaneous take-overs on three nodes). Claims that raced are
    // agreed on within milliseconds; after a pause, the claim that is still the last record wins
    // and the others step back.
    bool confirmClaim(std::int32_t app, std::uint64_t rev)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(CLAIM_SETTLE_MS));
        std::string value;
        std::uint64_t last = 0;
        return readRecord(app, value, last) == NATS_OK && last == rev;
    }

    std::int64_t requestTimeoutMs() const { return std::max<std::int64_t>(2000, leaseMs() / 2); }

    void runJob(const Job &job)
    {
        const std::string key = appKey(job.app);
        switch (job.kind) {
        case Job::Claim: {
            if (held.count(job.app) != 0) {
                post({Result::Refused, job.app, job.number, job.takeControl});
                return;
            }
            // The record is claimed when absent (never set, or its lease ran out) or released,
            // through a write that expects the revision seen: of several claims at once exactly
            // one succeeds.
            std::string current;
            std::uint64_t seen = 0;
            const natsStatus s = readRecord(job.app, current, seen);
            if (s == NATS_OK && current != FREE && observe(job.app, seen))
                current = FREE; // its lease ran out: claimed like a released record
            if ((s == NATS_OK && current != FREE) || (s != NATS_OK && s != NATS_NOT_FOUND)) {
                if (s != NATS_OK)
                    std::fprintf(stderr,
                                 "parlo: cannot read the master record of application %d: %s\n",
                                 job.app, natsError(s).c_str());
                post({Result::Refused, job.app, job.number, job.takeControl});
                return;
            }
            if (s == NATS_NOT_FOUND)
                seen = 0;
            std::uint64_t rev = 0;
            const std::string value = recordValue(job.number);
            if (writeRecord(job.app, value, seen, &rev) == 1 && confirmClaim(job.app, rev)) {
                held[job.app] = rev;
                heldValue[job.app] = value;
                watched[job.app] = {true, rev, Clock::now()};
                post({Result::Granted, job.app, job.number, job.takeControl});
                return;
            }
            post({Result::Refused, job.app, job.number, job.takeControl});
            return;
        }
        case Job::Release: {
            auto it = held.find(job.app);
            if (it == held.end())
                return;
            // Only our own record is released: if the lease ran out meanwhile, the expected
            // revision no longer matches and the write changes nothing.
            writeRecord(job.app, FREE, it->second, nullptr);
            held.erase(it);
            watched[job.app] = Seen{};
            unsigned char notice[9];
            putU64(notice, gatewayId);
            notice[8] = 'L';
            natsConnection_Publish(nc, ctlSubject(job.app).c_str(), notice, sizeof notice);
            natsConnection_Flush(nc);
            return;
        }
        case Job::Watch:
            if (watched.count(job.app) == 0)
                watched[job.app] = Seen{};
            if (settings.record && recorded.insert(job.app).second)
                startRecording(job.app);
            return;
        case Job::Unwatch:
            watched.erase(job.app);
            return;
        }
    }

    void startRecording(std::int32_t app)
    {
        const std::string name = "parlo_rec_" + std::to_string(app);
        const std::string subject = msgSubject(app);
        const char *subjects[] = {subject.c_str()};
        jsErrCode code = static_cast<jsErrCode>(0);
        natsStatus s = NATS_ERR;
        for (int replicas : {3, 1}) {
            jsStreamConfig cfg;
            jsStreamConfig_Init(&cfg);
            cfg.Name = name.c_str();
            cfg.Subjects = subjects;
            cfg.SubjectsLen = 1;
            cfg.Storage = js_FileStorage;
            cfg.Replicas = replicas;
            // Bounded: the oldest messages go first.
            cfg.MaxBytes = 1024LL * 1024 * 1024;
            cfg.Discard = js_DiscardOld;
            s = js_AddStream(nullptr, js, &cfg, nullptr, &code);
            if (s == NATS_OK || code == JSStreamNameExistErr)
                break;
        }
        if (s == NATS_OK || code == JSStreamNameExistErr)
            std::fprintf(stderr, "parlo: recording application %d in stream %s\n", app,
                         name.c_str());
        else
            std::fprintf(stderr, "parlo: cannot record application %d: %s\n", app,
                         natsError(s).c_str());
    }

    void renewAndWatch()
    {
        for (auto it = held.begin(); it != held.end();) {
            std::uint64_t rev = 0;
            const int r = writeRecord(it->first, heldValue[it->first], it->second, &rev);
            if (r == 1) {
                it->second = rev;
            } else if (r == 0) {
                // The lease ran out (we were cut off) and someone else holds the role now.
                std::fprintf(stderr, "parlo: lost the master role of application %d\n", it->first);
                post({Result::Lost, it->first, 0, false});
                it = held.erase(it);
                continue;
            }
            ++it;
        }
        for (auto &w : watched) {
            if (held.count(w.first) != 0)
                continue;
            std::string value;
            std::uint64_t rev = 0;
            natsStatus s = readRecord(w.first, value, rev);
            if (s == NATS_OK && (value == FREE || observe(w.first, rev)))
                s = NATS_NOT_FOUND;
            if (s == NATS_OK) {
                if (!w.second.present)
                    post({Result::Present, w.first, 0, false});
                w.second.present = true;
            } else if (s == NATS_NOT_FOUND) {
                // Reported at every look, not only when this gateway itself saw the record go:
                // when the node that led the stream dies with the master, the first answer
                // after the stream's new leader is elected is already "no record" (its lease ran
                // out meanwhile), also to a gateway whose participants were told of that master
                // before its first look. Whether they were told is the main loop's to know.
                post({Result::Gone, w.first, 0, false});
                w.second.present = false;
            }
        }
    }

    // Notes the revision of a held record; true when it has not changed for a whole lease.
    bool observe(std::int32_t app, std::uint64_t rev)
    {
        Seen &seen = watched[app];
        const auto now = Clock::now();
        if (seen.rev != rev) {
            seen.rev = rev;
            seen.since = now;
            return false;
        }
        return now - seen.since >= std::chrono::milliseconds(leaseMs());
    }

    void submit(Job job)
    {
        {
            std::lock_guard<std::mutex> lock(jobMutex);
            jobs.push_back(job);
        }
        jobReady.notify_one();
    }

    // ---- Main loop -------------------------------------------------------------------------

    int open()
    {
        std::random_device rd;
        gatewayId = (std::uint64_t(rd()) << 32) ^ rd() ^
                    static_cast<std::uint64_t>(Clock::now().time_since_epoch().count());
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::perror("parlo: pipe");
            return -1;
        }
        wakeRead = pipeFds[0];
        wakeWrite = pipeFds[1];
        if (settings.site.empty()) {
            char host[256] = "";
            ::gethostname(host, sizeof host - 1);
            settings.site = host[0] != '\0' ? host : "site";
        }
        if (connect() != 0 || prepareBucket() != 0)
            return -1;
        election = std::thread([this] { electionLoop(); });

        listenFd = openListener(settings.address, settings.port, boundPort);
        if (listenFd < 0)
            return -1;
        std::fprintf(stderr, "parlo: gateway of site %s listening on %s:%d\n",
                     settings.site.c_str(), settings.address.c_str(), boundPort);
        return 0;
    }

    void shutdown()
    {
        stopping = true;
        inboxSpace.notify_all();
        jobReady.notify_all();
        if (election.joinable())
            election.join();
        // Masters held here are given up at once rather than by the lease.
        for (auto &a : apps) {
            auto h = held.find(a.first);
            if (a.second.master >= 0 && h != held.end() && connected)
                writeRecord(a.first, FREE, h->second, nullptr);
            if (a.second.sub != nullptr)
                natsSubscription_Destroy(a.second.sub);
            a.second.sub = nullptr;
        }
        for (auto &entry : participants)
            ::close(entry.second->fd);
        participants.clear();
        if (kv != nullptr)
            kvStore_Destroy(kv);
        kv = nullptr;
        if (js != nullptr)
            jsCtx_Destroy(js);
        js = nullptr;
        if (nc != nullptr) {
            // Without NATS there is nothing to flush, and waiting for it would delay the end.
            if (connected)
                natsConnection_Flush(nc);
            natsConnection_Destroy(nc);
        }
        nc = nullptr;
        if (opts != nullptr)
            natsOptions_Destroy(opts);
        opts = nullptr;
        std::lock_guard<std::mutex> lock(mutex);
        for (natsMsg *m : inbox)
            natsMsg_Destroy(m);
        inbox.clear();
    }

    int run()
    {
        std::vector<pollfd> fds;
        std::vector<int> numbers;
        for (;;) {
            fds.clear();
            numbers.clear();
            fds.push_back({wakeRead, POLLIN, 0});
            fds.push_back({listenFd, POLLIN, 0});
            for (auto &entry : participants) {
                Participant &p = *entry.second;
                short events = POLLIN;
                if (p.queued() > 0)
                    events |= POLLOUT;
                fds.push_back({p.fd, events, 0});
                numbers.push_back(p.number);
            }
            const int timeout = connected ? -1 : 100;
            if (::poll(fds.data(), fds.size(), timeout) < 0) {
                if (errno == EINTR)
                    continue;
                std::perror("parlo: poll");
                return 1;
            }
            if (fds[0].revents != 0) {
                char buf[256];
                while (::read(wakeRead, buf, sizeof buf) > 0) {
                }
                if (stopRequested) {
                    std::fputs("parlo: terminated\n", stderr);
                    return 0;
                }
            }
            handleResults();
            handleInbox();
            checkConnection();
            if (fds[1].revents & POLLIN)
                acceptAll();
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                const short re = fds[i + 2].revents;
                if (re == 0)
                    continue;
                auto it = participants.find(numbers[i]);
                if (it == participants.end())
                    continue;
                Participant &p = *it->second;
                if ((re & POLLOUT) && !flush(p))
                    continue;
                if ((re & (POLLIN | POLLHUP | POLLERR)) && !readFrom(p))
                    continue;
            }
            for (int number : toDrop)
                drop(number, nullptr);
            toDrop.clear();
        }
    }

    std::atomic<bool> stopRequested{false};

    // Without NATS for longer than a lease, this site's participants no longer see the others
    // and another may have become master: their links are ended rather than kept diverging.
    void checkConnection()
    {
        if (connected) {
            linksEnded = false;
            return;
        }
        const std::int64_t now =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
                .count();
        if (linksEnded || now - disconnectedAtMs < leaseMs())
            return;
        linksEnded = true;
        if (participants.empty())
            return;
        std::fputs("parlo: NATS unreachable for longer than the lease; ending the participants' "
                   "links\n",
                   stderr);
        std::vector<int> all;
        for (auto &entry : participants)
            all.push_back(entry.first);
        for (int n : all)
            drop(n, nullptr);
    }

    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            setNonBlocking(fd);
            auto p = std::make_unique<Participant>();
            p->fd = fd;
            p->number = nextNumber++;
            participants[p->number] = std::move(p);
        }
    }

    bool joinApplication(Participant &p)
    {
        auto found = apps.find(p.app);
        if (found == apps.end()) {
            Application fresh;
            const std::string subject = "parlo." + std::to_string(p.app) + ".*";
            natsStatus s =
                natsConnection_Subscribe(&fresh.sub, nc, subject.c_str(), onMessage, this);
            if (s == NATS_OK)
                s = natsSubscription_SetPendingLimits(fresh.sub, 1 << 20, 256 << 20);
            // A refused subscription is reported by the server asynchronously: a round trip
            // makes it visible before the participant is accepted.
            if (s == NATS_OK)
                s = natsConnection_FlushTimeout(nc, 5000);
            const char *lastText = nullptr;
            if (s == NATS_OK && natsConnection_GetLastError(nc, &lastText) == NATS_NOT_PERMITTED &&
                lastText != nullptr && std::strstr(lastText, subject.c_str()) != nullptr)
                s = NATS_NOT_PERMITTED;
            if (s != NATS_OK) {
                if (fresh.sub != nullptr)
                    natsSubscription_Destroy(fresh.sub);
                std::fprintf(stderr,
                             "parlo: participant %d refused: application %d is not open to "
                             "this gateway (%s)\n",
                             p.number, p.app, natsStatus_GetText(s));
                return false;
            }
            found = apps.emplace(p.app, std::move(fresh)).first;
            submit({Job::Watch, p.app, 0, false});
        }
        found->second.members.push_back(p.number);
        std::fprintf(stderr, "parlo: participant %d joined application %d (%zu here)\n", p.number,
                     p.app, found->second.members.size());
        return true;
    }

    bool readFrom(Participant &p)
    {
        if (!readChunk(p.fd, p.in)) {
            drop(p.number, nullptr);
            return false;
        }

        std::size_t pos = 0;
        if (!p.registered) {
            if (p.in.size() < 4)
                return true;
            p.app = getI32(reinterpret_cast<const unsigned char *>(p.in.data()));
            p.registered = true;
            pos = 4;
            if (!joinApplication(p)) {
                p.registered = false;
                drop(p.number, nullptr);
                return false;
            }
        }
        const int number = p.number;
        // The relayed frames of this chunk go to the other sites as one batch.
        batch.assign(ENVELOPE_SIZE, '\0');
        for (;;) {
            const auto *h = reinterpret_cast<const unsigned char *>(p.in.data() + pos);
            const long size = frameSize(h, p.in.size() - pos);
            if (size < 0) {
                publishBatch(p);
                drop(number, "sent a malformed header");
                return false;
            }
            if (size == 0)
                break;
            handleFrame(p, h, static_cast<std::size_t>(size));
            pos += static_cast<std::size_t>(size);
        }
        publishBatch(p);
        p.in.erase(0, pos);
        return true;
    }

    void handleFrame(Participant &p, const unsigned char *frame, std::size_t size)
    {
        if (getI32(frame) == CHANNEL_QUERY && frame[8] == MODE_QUERY_ID && size == HEADER_SIZE) {
            askMode(p, false);
            return;
        }
        if (frame[9] == 0 && frame[8] == TAKE_CONTROL_ID) {
            askMode(p, true);
            return;
        }
        const auto appIt = apps.find(p.app);
        if (appIt == apps.end())
            return;
        for (int other : appIt->second.members) {
            if (other == p.number)
                continue;
            auto it = participants.find(other);
            if (it != participants.end())
                enqueue(*it->second, frame, size);
        }
        if (batch.size() > ENVELOPE_SIZE &&
            batch.size() + size > static_cast<std::size_t>(maxNatsPayload))
            publishBatch(p);
        if (ENVELOPE_SIZE + size > static_cast<std::size_t>(maxNatsPayload)) {
            std::fprintf(stderr,
                         "parlo: a message of %zu bytes from participant %d exceeds what NATS "
                         "carries; it reaches only this site\n",
                         size, p.number);
            return;
        }
        batch.append(reinterpret_cast<const char *>(frame), size);
    }

    void publishBatch(Participant &p)
    {
        if (batch.size() <= ENVELOPE_SIZE)
            return;
        auto *e = reinterpret_cast<unsigned char *>(&batch[0]);
        putU64(e, gatewayId);
        putI32(e + 8, p.number);
        putU64(e + 12, p.seq++);
        const natsStatus s = natsConnection_Publish(nc, msgSubject(p.app).c_str(), batch.data(),
                                                    static_cast<int>(batch.size()));
        if (s != NATS_OK)
            std::fprintf(stderr,
                         "parlo: messages of participant %d not relayed to other sites: %s\n",
                         p.number, natsStatus_GetText(s));
        batch.assign(ENVELOPE_SIZE, '\0');
    }

    void answer(Participant &p, unsigned char msgID, unsigned char vID)
    {
        unsigned char a[HEADER_SIZE];
        header(a, CHANNEL_QUERY, msgID, vID);
        enqueue(p, a, sizeof a);
    }

    // The mode query (asked once; later queries get the same answer) and the request to take
    // control: both claim the master record unless it is already this participant's.
    void askMode(Participant &p, bool takeControl)
    {
        if (p.master || (p.asked && !takeControl)) {
            answer(p, MODE_QUERY_ID, p.master ? MODE_MASTER : MODE_SLAVE);
            return;
        }
        if (p.asking > 0) {
            // A claim is already on its way: its outcome answers this request too.
            ++p.asking;
            return;
        }
        Application &app = apps[p.app];
        if (app.master >= 0) {
            p.asked = true;
            app.leaderKnown = true;
            logMode(p, false);
            answer(p, MODE_QUERY_ID, MODE_SLAVE);
            return;
        }
        p.asking = 1;
        submit({Job::Claim, p.app, p.number, takeControl});
    }

    void logMode(const Participant &p, bool master)
    {
        if (master)
            std::fprintf(stderr, "parlo: participant %d is the master of application %d\n",
                         p.number, p.app);
        else
            std::fprintf(stderr, "parlo: participant %d is a slave of application %d\n", p.number,
                         p.app);
    }

    void handleResults()
    {
        std::deque<Result> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.swap(results);
        }
        for (const Result &r : ready) {
            auto appIt = apps.find(r.app);
            switch (r.kind) {
            case Result::Granted:
            case Result::Refused: {
                auto it = participants.find(r.number);
                const bool alive =
                    it != participants.end() && it->second->registered && it->second->app == r.app;
                if (!alive || appIt == apps.end()) {
                    // The asker left before the answer: give the role back at once.
                    if (r.kind == Result::Granted)
                        submit({Job::Release, r.app, r.number, false});
                    break;
                }
                Participant &p = *it->second;
                const int requests = std::max(1, p.asking);
                p.asking = 0;
                p.asked = true;
                const bool granted = r.kind == Result::Granted;
                appIt->second.leaderKnown = true;
                if (granted) {
                    p.master = true;
                    appIt->second.master = p.number;
                }
                logMode(p, granted);
                for (int i = 0; i < requests; ++i)
                    answer(p, MODE_QUERY_ID, granted ? MODE_MASTER : MODE_SLAVE);
                break;
            }
            case Result::Present:
                if (appIt != apps.end())
                    appIt->second.leaderKnown = true;
                break;
            case Result::Gone:
                // Told once: the notice forgets the master until somebody is answered again.
                if (appIt != apps.end() && appIt->second.leaderKnown && appIt->second.master < 0)
                    masterLeft(r.app, -1);
                break;
            case Result::Lost:
                if (appIt != apps.end() && appIt->second.master >= 0) {
                    auto it = participants.find(appIt->second.master);
                    if (it != participants.end())
                        it->second->master = false;
                    appIt->second.master = -1;
                }
                break;
            }
        }
    }

    // Tells the application's participants here (but the one leaving) that nobody leads now.
    void masterLeft(std::int32_t app, int except)
    {
        auto appIt = apps.find(app);
        if (appIt == apps.end())
            return;
        appIt->second.leaderKnown = false;
        unsigned char notice[HEADER_SIZE];
        header(notice, CHANNEL_DATA, MASTER_LEFT_ID, 0);
        std::fprintf(stderr,
                     "parlo: the master of application %d left; the next participant to "
                     "ask becomes master\n",
                     app);
        for (int n : appIt->second.members) {
            if (n == except)
                continue;
            auto it = participants.find(n);
            if (it != participants.end())
                enqueue(*it->second, notice, sizeof notice);
        }
    }

    void handleInbox()
    {
        std::deque<natsMsg *> ready;
        {
            std::lock_guard<std::mutex> lock(mutex);
            ready.swap(inbox);
            inboxBytes = 0;
        }
        inboxSpace.notify_all();
        for (natsMsg *m : ready) {
            deliver(natsMsg_GetSubject(m),
                    reinterpret_cast<const unsigned char *>(natsMsg_GetData(m)),
                    static_cast<std::size_t>(natsMsg_GetDataLength(m)));
            natsMsg_Destroy(m);
        }
    }

    // A batch or a notice from another gateway.
    void deliver(const char *subject, const unsigned char *data, std::size_t size)
    {
        // parlo.<app>.msg or parlo.<app>.ctl
        const char *dot = std::strchr(subject + 6, '.');
        if (std::strncmp(subject, "parlo.", 6) != 0 || dot == nullptr)
            return;
        const std::int32_t app = static_cast<std::int32_t>(std::strtol(subject + 6, nullptr, 10));
        auto appIt = apps.find(app);
        if (appIt == apps.end())
            return;
        Application &a = appIt->second;
        if (std::strcmp(dot, ".ctl") == 0) {
            if (size >= 9 && data[8] == 'L')
                masterLeft(app, -1);
            else if (size >= 13 && data[8] == 'G')
                a.next.erase({getU64(data), static_cast<std::uint32_t>(getI32(data + 9))});
            return;
        }
        if (std::strcmp(dot, ".msg") != 0 || size < ENVELOPE_SIZE)
            return;
        const std::uint64_t gw = getU64(data);
        const auto sender = static_cast<std::uint32_t>(getI32(data + 8));
        const std::uint64_t seq = getU64(data + 12);
        if (gw == gatewayId)
            return;
        // Exactly once, in the sender's order: repeated batches are dropped, a gap is reported.
        auto nextIt = a.next.find({gw, sender});
        if (nextIt != a.next.end()) {
            if (seq < nextIt->second)
                return;
            if (seq > nextIt->second)
                std::fprintf(stderr,
                             "parlo: %llu batches of a participant of application %d were lost "
                             "on the way\n",
                             static_cast<unsigned long long>(seq - nextIt->second), app);
        }
        a.next[{gw, sender}] = seq + 1;
        // Check every frame against the bytes received before passing any on.
        std::size_t pos = ENVELOPE_SIZE;
        while (pos < size) {
            if (size - pos < HEADER_SIZE)
                return;
            const std::int32_t wireLength = getI32(data + pos + 4);
            if (wireLength < 2 ||
                static_cast<std::size_t>(wireLength - 2) > size - pos - HEADER_SIZE)
                return;
            pos += HEADER_SIZE + static_cast<std::size_t>(wireLength - 2);
        }
        for (int n : a.members) {
            auto it = participants.find(n);
            if (it != participants.end())
                enqueue(*it->second, data + ENVELOPE_SIZE, size - ENVELOPE_SIZE);
        }
    }

    void enqueue(Participant &p, const unsigned char *data, std::size_t size)
    {
        if (std::find(toDrop.begin(), toDrop.end(), p.number) != toDrop.end())
            return;
        if (p.queued() == 0) {
            const ssize_t sent = ::send(p.fd, data, size, MSG_NOSIGNAL);
            if (sent > 0) {
                data += sent;
                size -= static_cast<std::size_t>(sent);
            }
            if (size == 0)
                return;
        }
        if (p.outPos > 0 && p.outPos >= p.out.size() / 2) {
            p.out.erase(0, p.outPos);
            p.outPos = 0;
        }
        p.out.append(reinterpret_cast<const char *>(data), size);
        if (p.queued() > settings.maxQueue) {
            std::fprintf(stderr,
                         "parlo: participant %d of application %d dropped: %zu bytes waiting "
                         "(limit %zu)\n",
                         p.number, p.app, p.queued(), settings.maxQueue);
            toDrop.push_back(p.number);
        }
    }

    bool flush(Participant &p)
    {
        while (p.queued() > 0) {
            const ssize_t sent = ::send(p.fd, p.out.data() + p.outPos, p.queued(), MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                    return true;
                drop(p.number, nullptr);
                return false;
            }
            p.outPos += static_cast<std::size_t>(sent);
        }
        p.out.clear();
        p.outPos = 0;
        return true;
    }

    void drop(int number, const char *why)
    {
        auto it = participants.find(number);
        if (it == participants.end())
            return;
        Participant &p = *it->second;
        if (p.registered) {
            auto appIt = apps.find(p.app);
            if (appIt != apps.end()) {
                Application &app = appIt->second;
                app.members.erase(std::remove(app.members.begin(), app.members.end(), number),
                                  app.members.end());
                if (why != nullptr)
                    std::fprintf(stderr, "parlo: participant %d of application %d %s\n", number,
                                 p.app, why);
                std::fprintf(stderr, "parlo: participant %d left application %d (%zu here)\n",
                             number, p.app, app.members.size());
                unsigned char gone[13];
                putU64(gone, gatewayId);
                gone[8] = 'G';
                putI32(gone + 9, number);
                natsConnection_Publish(nc, ctlSubject(p.app).c_str(), gone, sizeof gone);
                if (app.master == number) {
                    app.master = -1;
                    submit({Job::Release, p.app, number, false});
                    masterLeft(p.app, number);
                }
                if (app.members.empty()) {
                    if (app.sub != nullptr)
                        natsSubscription_Unsubscribe(app.sub);
                    natsSubscription_Destroy(app.sub);
                    submit({Job::Unwatch, p.app, 0, false});
                    apps.erase(appIt);
                }
            }
        }
        ::close(p.fd);
        participants.erase(it);
    }
};

Gateway::Gateway(const GatewaySettings &settings) : s_(std::make_unique<State>(settings))
{
    nats_Open(-1);
}

Gateway::~Gateway()
{
    s_->shutdown();
    // The client's threads are gone before the state their callbacks use.
    nats_CloseAndWait(5000);
    if (s_->listenFd >= 0)
        ::close(s_->listenFd);
    if (s_->wakeRead >= 0)
        ::close(s_->wakeRead);
    if (s_->wakeWrite >= 0)
        ::close(s_->wakeWrite);
}

int Gateway::open()
{
    return s_->open();
}

int Gateway::run()
{
    return s_->run();
}

void Gateway::stop()
{
    s_->stopRequested = true;
    s_->wake();
}

int Gateway::boundPort() const
{
    return s_->boundPort;
}

} // namespace parlo
