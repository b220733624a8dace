// parlo-replay: plays a recorded collaboration session into a collaboration server, and exports
// a recording from its JetStream stream to a file.
//   parlo-replay export --nats URL[,URL...] [--creds FILE] APP FILE
//   parlo-replay play [--speed X] (--nats URL[,URL...] [--creds FILE] | --file FILE) APP PORT
// A gateway started with --record keeps application APP's messages in the stream parlo_rec_APP,
// each NATS message one batch of frames as one participant sent them, with the time it was
// stored. The file holds the same records: "PARLOREC1\n", then per record its time (nanoseconds
// since 1970, 8 bytes big-endian), the length of its frames (4 bytes) and the frames.
#include "platform/parlo/Credentials.h"
#include "platform/parlo/Wire.h"

#include "appinfo/ProgramInfo.h"

#include <nats/nats.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace parlo::wire;

namespace {

// 10 bytes on disk; sizeof MAGIC - 1 leaves out the terminating NUL wherever it is written or
// compared.
constexpr char MAGIC[] = "PARLOREC1\n";
// Envelope the gateways put before the frames of a batch: gateway, participant, batch number.
constexpr std::size_t ENVELOPE_SIZE = 20;
// A recording is played from memory; larger ones are refused rather than exhausting it.
constexpr std::size_t MAX_RECORDING = 512u * 1024u * 1024u;

// One batch: when it was stored and the frames without the gateway's envelope.
struct Record {
    std::int64_t timeNs = 0;
    std::string frames;
};

const appinfo::Program program = {
    "parlo-replay",
    "parlo-replay export --nats URL[,URL...] [--creds FILE] APP FILE\n"
    "       parlo-replay play [--speed X] (--nats URL[,URL...] [--creds FILE] | --file FILE)\n"
    "             APP PORT\n",
    "Plays a session recorded by parlo gateways (--record) back for after-action review.\n"
    "export writes application APP's recording from its JetStream stream to FILE; play joins\n"
    "the collaboration server on PORT of the local host as a participant of APP, waits for\n"
    "another participant and sends the recorded messages at their original pace.\n",
    "  --nats URL[,URL...]  the NATS servers holding the recording\n"
    "  --creds FILE         credentials for NATS, as parlo --creds takes them\n"
    "  --file FILE          play a recording exported to FILE\n"
    "  --speed X            play X times faster (default 1)\n",
    "",
    "  0    the recording was exported or played\n"
    "  1    NATS, the file or the server could not be used\n"
    "  2    a wrong command line\n",
};

int usage()
{
    return appinfo::usageError(program);
}

// True when the bytes are whole frames with sane lengths.
bool wholeFrames(const std::string &bytes)
{
    // Example: 13 bytes whose header announces length 5 hold one 13-byte frame and pass; with
    // length 6 the frame needs 4 payload bytes where 3 remain, and the check fails.
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (bytes.size() - pos < HEADER_SIZE)
            return false;
        const std::int32_t len =
            getI32(reinterpret_cast<const unsigned char *>(bytes.data()) + pos + 4);
        // Payload length is compared with what remains, so no sum of untrusted values can
        // overflow.
        if (len < 2 || static_cast<std::size_t>(len - 2) > bytes.size() - pos - HEADER_SIZE)
            return false;
        pos += HEADER_SIZE + static_cast<std::size_t>(len - 2);
    }
    return true;
}

natsConnection *connectNats(const std::string &urls, const std::string &creds)
{
    natsOptions *opts = nullptr;
    natsConnection *nc = nullptr;
    if (natsOptions_Create(&opts) != NATS_OK)
        return nullptr;
    std::vector<std::string> list;
    std::size_t start = 0;
    while (start <= urls.size()) {
        const auto comma = urls.find(',', start);
        list.push_back(urls.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // ptrs point into list's strings, so list must live until SetServers has been called.
    std::vector<const char *> ptrs;
    for (const auto &u : list)
        ptrs.push_back(u.c_str());
    natsStatus s = natsOptions_SetServers(opts, ptrs.data(), static_cast<int>(ptrs.size()));
    // A credentials file that cannot be applied ends the attempt with NATS_ERR and the same error
    // line.
    if (s == NATS_OK && !creds.empty() && parlo::applyCredentialsFile(opts, creds) != 0)
        s = NATS_ERR;
    if (s == NATS_OK)
        s = natsConnection_Connect(&nc, opts);
    // The options are destroyed whether or not the connection succeeded.
    natsOptions_Destroy(opts);
    if (s != NATS_OK) {
        std::fprintf(stderr, "parlo-replay: cannot connect to NATS: %s\n", natsStatus_GetText(s));
        return nullptr;
    }
    return nc;
}

// Every record of the application's stream, in order; false when it cannot be read.
bool loadFromStream(natsConnection *nc, std::int32_t app, std::vector<Record> &out)
{
    jsCtx *js = nullptr;
    if (natsConnection_JetStream(&js, nc, nullptr) != NATS_OK)
        return false;
    // Same name the recording gateway uses: application 42 reads parlo_rec_42.
    const std::string stream = "parlo_rec_" + std::to_string(app);
    jsStreamInfo *si = nullptr;
    jsErrCode code = static_cast<jsErrCode>(0);
    if (js_GetStreamInfo(&si, js, stream.c_str(), nullptr, &code) != NATS_OK) {
        std::fprintf(stderr, "parlo-replay: no recording of application %d (stream %s)\n", app,
                     stream.c_str());
        jsCtx_Destroy(js);
        return false;
    }
    // The range is taken once, so messages stored after this point are not read.
    const std::uint64_t first = si->State.FirstSeq, last = si->State.LastSeq;
    jsStreamInfo_Destroy(si);
    std::size_t total = 0;
    bool ok = true;
    // A FirstSeq of 0 reads nothing; sequence numbers with no message are skipped.
    for (std::uint64_t seq = first; seq != 0 && seq <= last && ok; ++seq) {
        natsMsg *m = nullptr;
        const natsStatus s = js_GetMsg(&m, js, stream.c_str(), seq, nullptr, &code);
        if (s == NATS_NOT_FOUND)
            continue;
        if (s != NATS_OK) {
            std::fprintf(stderr, "parlo-replay: cannot read message %llu of %s: %s\n",
                         static_cast<unsigned long long>(seq), stream.c_str(),
                         natsStatus_GetText(s));
            ok = false;
            break;
        }
        const auto len = static_cast<std::size_t>(natsMsg_GetDataLength(m));
        // A message no longer than the envelope carries no frames and is skipped.
        if (len > ENVELOPE_SIZE) {
            Record r;
            r.timeNs = natsMsg_GetTime(m);
            // Only the frames are kept, so an exported file never holds envelopes.
            r.frames.assign(natsMsg_GetData(m) + ENVELOPE_SIZE, len - ENVELOPE_SIZE);
            total += r.frames.size();
            // The limit counts frame bytes only, envelopes not included.
            if (total > MAX_RECORDING) {
                std::fputs("parlo-replay: the recording is too large\n", stderr);
                ok = false;
            } else if (wholeFrames(r.frames)) {
                out.push_back(std::move(r));
            }
        }
        natsMsg_Destroy(m);
    }
    jsCtx_Destroy(js);
    return ok;
}

bool loadFromFile(const std::string &path, std::vector<Record> &out)
{
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof MAGIC - 1];
    // A missing or unreadable file also ends here, reported as not a recording.
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, MAGIC, sizeof magic) != 0) {
        std::fprintf(stderr, "parlo-replay: %s is not a recording\n", path.c_str());
        return false;
    }
    std::size_t total = 0;
    unsigned char head[12];
    // The loop ends when a whole 12-byte head (8 bytes time, 4 bytes length) cannot be read.
    while (in.read(reinterpret_cast<char *>(head), sizeof head)) {
        Record r;
        r.timeNs = static_cast<std::int64_t>(getU64(head));
        // The signed field is read as unsigned, so a negative value becomes a huge length that the
        // limit below rejects.
        const auto len = static_cast<std::uint32_t>(getI32(head + 8));
        // Checked before resize, so an oversized length is never allocated.
        total += len;
        if (total > MAX_RECORDING) {
            std::fprintf(stderr, "parlo-replay: %s is too large\n", path.c_str());
            return false;
        }
        r.frames.resize(len);
        if (!in.read(&r.frames[0], static_cast<std::streamsize>(len)) || !wholeFrames(r.frames)) {
            std::fprintf(stderr, "parlo-replay: %s is damaged\n", path.c_str());
            return false;
        }
        out.push_back(std::move(r));
    }
    // The only good end is end of file; any other stream failure is a read error.
    if (!in.eof()) {
        std::fprintf(stderr, "parlo-replay: cannot read %s\n", path.c_str());
        return false;
    }
    // gcount holds what the last head read got: a file ending with 5 stray bytes reads 5 and is
    // refused here.
    if (in.gcount() != 0) {
        std::fprintf(stderr, "parlo-replay: %s ends in the middle of a record\n", path.c_str());
        return false;
    }
    return true;
}

bool saveToFile(const std::string &path, const std::vector<Record> &records)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(MAGIC, sizeof MAGIC - 1);
    for (const Record &r : records) {
        unsigned char head[12];
        putU64(head, static_cast<std::uint64_t>(r.timeNs));
        // A record's frames are at most MAX_RECORDING bytes, which fits the 4-byte length.
        putI32(head + 8, static_cast<std::int32_t>(r.frames.size()));
        out.write(reinterpret_cast<const char *>(head), sizeof head);
        out.write(r.frames.data(), static_cast<std::streamsize>(r.frames.size()));
    }
    out.close();
    // Stream errors are sticky, so this one check after close catches a failed open or any failed
    // write.
    if (!out) {
        std::fprintf(stderr, "parlo-replay: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

bool sendAll(int fd, const char *p, std::size_t n)
{
    while (n > 0) {
        const ssize_t s = ::send(fd, p, n, MSG_NOSIGNAL);
        if (s <= 0) {
            if (s < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += s;
        n -= static_cast<std::size_t>(s);
    }
    return true;
}

bool recvAll(int fd, unsigned char *p, std::size_t n)
{
    while (n > 0) {
        // recv returning 0 means the server closed the link, which ends the read as a failure.
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) {
            if (r < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Joins the application at the server, waits for another participant to show itself (a
// newcomer's synchronisation request), then sends the records at their recorded pace divided by
// speed. What the server sends meanwhile is read and dropped, so that it never drops us.
int play(const std::vector<Record> &records, std::int32_t app, int port, double speed)
{
    // Only the loopback address is used: the collaboration server must run on this host.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        std::perror("parlo-replay: connect");
        return 1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Joins as any participant does: the 4-byte application ID, then a payload-less mode query.
    unsigned char reg[4];
    putI32(reg, app);
    unsigned char query[HEADER_SIZE];
    header(query, CHANNEL_QUERY, MODE_QUERY_ID, 0);
    if (!sendAll(fd, reinterpret_cast<const char *>(reg), 4) ||
        !sendAll(fd, reinterpret_cast<const char *>(query), sizeof query)) {
        std::perror("parlo-replay: write");
        return 1;
    }
    // The mode answer first, so that whoever joins after this line asks after us.
    unsigned char h[HEADER_SIZE];
    // Payloads are read only to keep the stream in step, then discarded.
    std::vector<unsigned char> skip;
    for (;;) {
        if (!recvAll(fd, h, sizeof h)) {
            std::fputs("parlo-replay: the collaboration server closed the link\n", stderr);
            return 1;
        }
        const std::int32_t len = getI32(h + 4);
        // A frame with an impossible length ends play with status 1 and no message.
        if (len < 2 || len - 2 > MAX_PAYLOAD)
            return 1;
        skip.resize(static_cast<std::size_t>(len - 2));
        if (len > 2 && !recvAll(fd, skip.data(), skip.size()))
            return 1;
        // The first mode answer ends the wait; whether it says master or slave does not matter.
        if (getI32(h) == CHANNEL_QUERY && h[8] == MODE_QUERY_ID)
            break;
    }
    std::fprintf(stderr, "parlo-replay: %zu records; waiting for a participant of application %d\n",
                 records.size(), app);
    std::atomic<bool> joined{false};
    // The reader runs until the link closes and discards everything, so nothing piles up for this
    // participant at the server.
    std::thread reader([&] {
        while (recvAll(fd, h, sizeof h)) {
            const std::int32_t len = getI32(h + 4);
            if (len < 2 || len - 2 > MAX_PAYLOAD)
                break;
            skip.resize(static_cast<std::size_t>(len - 2));
            if (len > 2 && !recvAll(fd, skip.data(), skip.size()))
                break;
            // Any frame outside the query channel shows another participant is active.
            if (getI32(h) != CHANNEL_QUERY)
                joined = true;
        }
        // Also set when the link closes, so the wait below ends; the sends after it then fail.
        joined = true;
    });
    while (!joined)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto start = std::chrono::steady_clock::now();
    // Times are taken relative to the first record: with speed 4, a record stored 2 s after the
    // first is sent 0.5 s after start.
    const std::int64_t t0 = records.empty() ? 0 : records.front().timeNs;
    for (const Record &r : records) {
        const auto due = start + std::chrono::nanoseconds(static_cast<std::int64_t>(
                                     static_cast<double>(r.timeNs - t0) / speed));
        // A due time already past returns at once, so a late send does not delay the records after
        // it more.
        std::this_thread::sleep_until(due);
        if (!sendAll(fd, r.frames.data(), r.frames.size())) {
            std::fputs("parlo-replay: the collaboration server closed the link\n", stderr);
            break;
        }
    }
    std::fputs("parlo-replay: played\n", stderr);
    ::shutdown(fd, SHUT_WR);
    ::shutdown(fd, SHUT_RD);
    // Shutting down the read side makes the reader's recv return 0, so the join ends.
    reader.join();
    ::close(fd);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const int answered = appinfo::standardOptions(argc, argv, program);
    if (answered >= 0)
        return answered;
    if (argc < 2)
        return usage();
    const std::string command = argv[1];
    if (command != "export" && command != "play")
        return usage();
    std::string natsUrls, creds, file;
    double speed = 1.0;
    std::vector<std::string> positional;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if ((arg == "--nats" || arg == "--creds" || arg == "--file" || arg == "--speed") &&
            i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--nats")
                natsUrls = value;
            else if (arg == "--creds")
                creds = value;
            else if (arg == "--file")
                file = value;
            else {
                char *end = nullptr;
                speed = std::strtod(value.c_str(), &end);
                // The negated test also rejects NaN, which fails every comparison.
                if (end == value.c_str() || *end != '\0' || !(speed > 0.0 && speed <= 1e6))
                    return usage();
            }
        } else if (!arg.empty() && arg[0] != '-') {
            positional.push_back(arg);
        } else {
            return usage();
        }
    }
    // APP with FILE for export, APP with PORT for play.
    if (positional.size() != 2)
        return usage();
    char *end = nullptr;
    const long app = std::strtol(positional[0].c_str(), &end, 10);
    // A non-numeric APP such as "abc" leaves end at its first character and is refused.
    if (*end != '\0')
        return usage();
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Record> records;
    // export always reads from NATS; play reads from NATS unless --file is given.
    if (command == "export" || file.empty()) {
        // export takes its output file as a positional argument, so --file with export is a usage
        // error.
        if (natsUrls.empty() || (command == "export" && !file.empty()))
            return usage();
        // The library is opened for this one connection and closed once it is destroyed.
        nats_Open(-1);
        natsConnection *nc = connectNats(natsUrls, creds);
        const bool ok =
            nc != nullptr && loadFromStream(nc, static_cast<std::int32_t>(app), records);
        natsConnection_Destroy(nc);
        nats_Close();
        if (!ok)
            return 1;
    } else {
        // --file together with --nats is a usage error; a file that cannot be loaded ends with
        // status 1.
        if (!natsUrls.empty() || !loadFromFile(file, records))
            return natsUrls.empty() ? 1 : usage();
    }
    if (command == "export") {
        if (!saveToFile(positional[1], records))
            return 1;
        std::fprintf(stderr, "parlo-replay: %zu records written to %s\n", records.size(),
                     positional[1].c_str());
        return 0;
    }
    // The port is parsed only for play, after the recording is loaded, so a bad port is reported
    // only after loading.
    const long port = std::strtol(positional[1].c_str(), &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535)
        return usage();
    return play(records, static_cast<std::int32_t>(app), static_cast<int>(port), speed);
}
