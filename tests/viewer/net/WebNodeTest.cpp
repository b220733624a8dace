// The HTTP fetcher against the real data server and against misbehaving servers.
#include "viewer/net/WebNode.h"

#include "NetTestSupport.h"
#include "platform/tilecodec/TileEncoder.h"
#include "viewer/net/Cache.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using nettest::asString;
using nettest::DataServer;
using nettest::Reply;
using nettest::ScopedCache;
using nettest::ScriptedServer;
using nettest::XtLoop;

std::string ok(const std::string &body)
{
    // A well-formed HTTP/1.0 reply whose Content-Length matches the body exactly.
    return "HTTP/1.0 200 OK\r\nServer: test\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/plain\r\n\r\n" + body;
}

std::vector<unsigned char> ppmPixels()
{
    return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
}

// One lighttpd for the whole suite, serving a small data root.
class Fetch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The data root holds a short text, an empty file, a 3 MB binary, a PPM with a comment, a
        // 2x2 DWV tile, a 4x4 TWV texture, a TWV whose codec fails, and a CGI script.
        root = new testsupport::TempDir;
        using testsupport::writeFile;
        writeFile(root->file("a.txt"), "hello world");
        writeFile(root->file("empty.txt"), "");
        std::string big;
        for (int i = 0; i < 3000000; ++i) // beyond the first allocation of the body
            big += static_cast<char>((i * 131) >> 3);
        writeFile(root->file("big.bin"), big);
        writeFile(root->file("tex.ppm"), nettest::makePPM(2, 2, ppmPixels(), "c"));
        const std::vector<std::uint16_t> samples = {1, 2, 3, 4};
        const auto dwv = tilecodec::makeDwv(2, 2, samples.data());
        writeFile(root->file("tile.dwv"), std::string(dwv.begin(), dwv.end()));
        std::vector<unsigned char> rgb(3 * 4 * 4, 200);
        const auto twv = tilecodec::makeTwv(4, 4, rgb.data());
        writeFile(root->file("tex.twv"), std::string(twv.begin(), twv.end()));
        // A 4x4 header followed by 40 junk bytes makes the texture codec fail, as in the decoder
        // tests.
        writeFile(root->file("bad.twv"), std::string("\0\4\0\4", 4) + std::string(40, 'z'));
        ::mkdir(root->file("cgi-bin").c_str(), 0755);
        writeFile(
            root->file("cgi-bin/q"),
            "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nQ=%s' \"$QUERY_STRING\"\n");
        ::chmod(root->file("cgi-bin/q").c_str(), 0755);
        server = new DataServer(root->path());
    }
    static void TearDownTestSuite()
    {
        delete server;
        delete root;
    }
    void SetUp() override
    {
        ASSERT_TRUE(server->running());
        // Reset for every test, since the FetchProtocol timeout tests lower these values.
        WebNode::setTimeouts(5000, 5000);
    }

    static testsupport::TempDir *root;
    static DataServer *server;
    ScopedCache cache;
};

testsupport::TempDir *Fetch::root = nullptr;
DataServer *Fetch::server = nullptr;

TEST_F(Fetch, FileFromTheDataServerIsFetchedAndCached)
{
    const std::string url = server->url("/a.txt");
    {
        // With no callback the fetch completes inside the constructor.
        WebNode node(url.c_str(), nullptr, nullptr, 0);
        EXPECT_EQ(node.errCode, 0u) << node.getErrMsg() << ": " << node.errText;
        EXPECT_STREQ(node.getErrMsg(), "No error");
        EXPECT_STREQ(node.errText, "");
        EXPECT_EQ(asString(node.data, node.length), "hello world");
    }
    // isCached fills the cache's buffer and bufferSize, which the test then reads and frees.
    ASSERT_EQ(cache.cache().isCached(url.c_str()), 1);
    EXPECT_EQ(asString(cache.cache().buffer, cache.cache().bufferSize), "hello world");
    std::free(cache.cache().buffer);
}

TEST_F(Fetch, LargeBodyArrivesWhole)
{
    WebNode node(server->url("/big.bin").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(node.errCode, 0u) << node.errText;
    // All 3,000,000 bytes must arrive intact.
    EXPECT_EQ(asString(node.data, node.length), testsupport::readFile(root->file("big.bin")));
}

TEST_F(Fetch, ZeroLengthFile)
{
    WebNode node(server->url("/empty.txt").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 0u);
    EXPECT_EQ(node.length, 0);
}

TEST_F(Fetch, MissingFileIsCode3WithStatusLine)
{
    WebNode node(server->url("/nope.txt").c_str(), nullptr, nullptr, 0);
    // A 404 gives code 3, the status line as errText, and no cache entry.
    EXPECT_EQ(node.errCode, 3u);
    EXPECT_STREQ(node.getErrMsg(), "Downloading failure");
    EXPECT_STREQ(node.errText, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(cache.cache().isCached(server->url("/nope.txt").c_str()), 0);
}

TEST_F(Fetch, CgiProgramAnswers)
{
    WebNode node(server->url("/cgi-bin/q?a=1&feature=lake").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(node.errCode, 0u) << node.errText;
    // The whole query string reaches the program unchanged.
    EXPECT_EQ(asString(node.data, node.length), "Q=a=1&feature=lake");
}

TEST_F(Fetch, PPMTextureIsDecodedTransposedAndCachedDecoded)
{
    const std::string url = server->url("/tex.ppm");
    std::string first;
    {
        // Last argument 0: the PPM is decoded and transposed.
        WebNode node(url.c_str(), nullptr, nullptr, 0);
        ASSERT_EQ(node.errCode, 0u) << node.errText;
        first = asString(node.data, node.length);
    }
    EXPECT_EQ(first, std::string("\0\2", 2) + "\1\2\3\7\10\11\4\5\6\12\13\14");
    // Asking for the kept orientation still returns the transposed bytes, because the cache holds
    // the processed form under the same URL.
    WebNode again(url.c_str(), nullptr, nullptr, 1); // the cache holds the processed form
    EXPECT_EQ(asString(again.data, again.length), first);
}

TEST_F(Fetch, PPMKeptInOrientation)
{
    // The cache is fresh in every test, so this fetch reaches the server. Last argument 1 keeps
    // the pixel order as it was.
    WebNode node(server->url("/tex.ppm").c_str(), nullptr, nullptr, 1);
    ASSERT_EQ(node.errCode, 0u);
    EXPECT_EQ(asString(node.data, node.length),
              std::string("\0\2", 2) + "\1\2\3\4\5\6\7\10\11\12\13\14");
}

TEST_F(Fetch, ElevationTileIsDecoded)
{
    WebNode node(server->url("/tile.dwv").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(node.errCode, 0u);
    // A 2x2 DWV gives an 8-byte header (0, 0, 0, 2 and four zeros), then samples 1 to 4 as
    // big-endian 16-bit values.
    EXPECT_EQ(asString(node.data, node.length), std::string("\0\0\0\2", 4) + std::string(4, '\0') +
                                                    std::string("\0\1\0\2\0\3\0\4", 8));
}

TEST_F(Fetch, CompressedTextureIsDecoded)
{
    WebNode node(server->url("/tex.twv").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(node.errCode, 0u);
    // A 4x4 TWV decodes to 2 + 3*16 bytes, and the lossy codec lands near 200.
    ASSERT_EQ(node.length, 2 + 3 * 16);
    EXPECT_EQ(node.data[1], 4);
    EXPECT_NEAR(node.data[2], 200, 4);
}

// A codec failure gives code 6 with a grey image, and that grey image is cached. The second fetch
// therefore reports code 0 with the same bytes.
TEST_F(Fetch, TextureCodecFailureGivesGreyImageThenCacheHit)
{
    const std::string url = server->url("/bad.twv");
    {
        WebNode node(url.c_str(), nullptr, nullptr, 0);
        EXPECT_EQ(node.errCode, 6u);
        EXPECT_STREQ(node.getErrMsg(), "Unable to uncompress");
        ASSERT_EQ(node.length, 2 + 3 * 16);
        EXPECT_EQ(node.data[10], 128);
    }
    WebNode again(url.c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(again.errCode, 0u);
    ASSERT_EQ(again.length, 2 + 3 * 16);
    EXPECT_EQ(again.data[10], 128);
}

TEST_F(Fetch, DataTakenLeavesTheBodyToTheCaller)
{
    unsigned char *body = nullptr;
    {
        WebNode node(server->url("/a.txt").c_str(), nullptr, nullptr, 0);
        ASSERT_EQ(node.errCode, 0u);
        // With dataTaken set, the node's destructor leaves the body alone, and the caller frees it
        // with free.
        node.dataTaken = true;
        body = node.data;
    }
    EXPECT_EQ(std::memcmp(body, "hello", 5), 0);
    std::free(body);
}

TEST_F(Fetch, AsynchronousFetchesRunSideBySide)
{
    XtLoop loop;
    struct Result {
        int done = 0;
        unsigned code = 99;
        std::string body;
    };
    // Six fetches run at once: CGI requests at 0, 2 and 4, the large file at 1 and 3, and a
    // missing path at 5.
    std::vector<Result> results(6);
    auto cb = [](WebNode *node, Result *r) {
        r->done++;
        r->code = node->errCode;
        r->body = asString(node->data, node->length);
        delete node;
    };
    // A lambda without captures converts to a plain function pointer, the form passed to WebNode
    // here.
    void (*callback)(WebNode *, Result *) = cb;
    for (int i = 0; i < 6; ++i) {
        const std::string path =
            i == 5 ? "/nope" : (i % 2 ? "/big.bin" : "/cgi-bin/q?i=" + std::to_string(i));
        // The node is deleted by its own callback and has no other owner.
        new WebNode(server->url(path).c_str(), callback, &results[i], 0);
    }
    // This fails if the loop's 20-second guard ends first.
    ASSERT_TRUE(loop.runUntil([&] {
        for (const auto &r : results)
            if (!r.done)
                return false;
        return true;
    }));
    for (int i = 0; i < 6; ++i) {
        // Each callback must run exactly once.
        EXPECT_EQ(results[i].done, 1);
        if (i == 5) {
            EXPECT_EQ(results[i].code, 3u);
        } else if (i % 2) {
            EXPECT_EQ(results[i].body, testsupport::readFile(root->file("big.bin")));
        } else {
            EXPECT_EQ(results[i].body, "Q=i=" + std::to_string(i));
        }
    }
}

TEST_F(Fetch, CacheHitNeedsNoNetworkAndCallsBackBeforeTheConstructorReturns)
{
    // The canonical text keys the cache: a URL written without its port finds the entry.
    cache.cache().cacheIt("http://no-such-host.invalid:80/x.iv", "cached", 6);
    // The host cannot resolve, so a success can only come from the cache.
    WebNode sync("http://no-such-host.invalid/x.iv", nullptr, nullptr, 0);
    EXPECT_EQ(sync.errCode, 0u);
    EXPECT_EQ(asString(sync.data, sync.length), "cached");
    // A node served from the cache leaves url null.
    EXPECT_EQ(sync.url, nullptr);

    XtLoop loop;
    struct Seen {
        bool called = false;
        std::string body;
    } seen;
    void (*cb)(WebNode *, Seen *) = [](WebNode *node, Seen *s) {
        s->called = true;
        s->body = asString(node->data, node->length);
        delete node;
    };
    // An asynchronous cache hit calls back before the constructor returns, so seen is checked
    // without running the loop.
    new WebNode("http://no-such-host.invalid:80/x.iv", cb, &seen, 0);
    EXPECT_TRUE(seen.called);
    EXPECT_EQ(seen.body, "cached");
}

TEST(FetchErrors, InvalidURLs)
{
    ScopedCache cache;
    // Each text gets code 1 with an empty errText: a URL without a path, another scheme, an empty
    // string, and a path containing a space and a newline.
    for (const char *text : {"http://h", "ftp://x/y", "", "http://h/a b\nHost: evil"}) {
        WebNode node(text, nullptr, nullptr, 0);
        EXPECT_EQ(node.errCode, 1u) << text;
        EXPECT_STREQ(node.getErrMsg(), "Invalid URL");
        EXPECT_STREQ(node.errText, "");
    }
    WebNode none(nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(none.errCode, 1u);
}

TEST(FetchErrors, ConnectionRefused)
{
    ScopedCache cache;
    // freeTcpPort gives a port with nothing listening, so the connection is refused. errText
    // carries the system's message for that.
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::freeTcpPort()) + "/x";
    WebNode node(url.c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 2u);
    EXPECT_STREQ(node.getErrMsg(), "Unable to connect");
    EXPECT_STREQ(node.errText, std::strerror(ECONNREFUSED));
}

TEST(FetchErrors, FileURLIsNotFetchedOverHttp)
{
    ScopedCache cache;
    // The HTTP fetcher cannot connect for a file URL and reports code 2.
    WebNode node("file:///etc/hostname", nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 2u);
}

TEST(FetchErrors, AsynchronousFailuresStillCallBack)
{
    ScopedCache cache;
    XtLoop loop;
    int calls = 0;
    unsigned codes[2] = {};
    void (*cb)(WebNode *, unsigned *) = [](WebNode *node, unsigned *code) {
        *code = node->errCode;
        delete node;
    };
    new WebNode("http://nopath", cb, &codes[0], 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(testsupport::freeTcpPort()) + "/x";
    new WebNode(url.c_str(), cb, &codes[1], 0);
    // Both failures call back inside their constructors, so the codes are set without running the
    // loop.
    calls = (codes[0] != 0) + (codes[1] != 0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(codes[0], 1u);
    EXPECT_EQ(codes[1], 2u);
}

// Responses of a server that speaks the protocol more or less well, and what a fetch makes of
// them.
struct ResponseCase {
    // Names the case in the generated test names.
    const char *name;
    std::string response;
    unsigned code;
    std::string body;    // when code is 0
    std::string errText; // when not empty; "{URL}" is the canonical URL
};

class Responses : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(Responses, SynchronousFetch)
{
    const ResponseCase &c = GetParam();
    ScopedCache cache;
    // The server sends this single response to every connection.
    ScriptedServer server({{c.response}});
    const std::string url = server.url("/dir/file.txt");
    WebNode node(url.c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, c.code) << node.errText;
    if (c.code == 0) {
        EXPECT_EQ(asString(node.data, node.length), c.body);
    }
    if (!c.errText.empty()) {
        EXPECT_EQ(node.errText, c.errText == "{URL}" ? url : c.errText);
    }
    // Only a successful fetch may leave a cache entry.
    EXPECT_EQ(cache.cache().isCached(url.c_str()), c.code == 0 ? 1 : 0);
    std::free(cache.cache().buffer);
    // Cleared after the free, so the field no longer points at released memory.
    cache.cache().buffer = nullptr;
}

TEST_P(Responses, AsynchronousFetch)
{
    const ResponseCase &c = GetParam();
    ScopedCache cache;
    XtLoop loop;
    ScriptedServer server({{c.response}});
    struct Out {
        bool done = false;
        unsigned code = 99;
        std::string body, errText;
    } out;
    void (*cb)(WebNode *, Out *) = [](WebNode *node, Out *o) {
        o->done = true;
        o->code = node->errCode;
        o->body = asString(node->data, node->length);
        o->errText = node->errText;
        delete node;
    };
    const std::string url = server.url("/dir/file.txt");
    new WebNode(url.c_str(), cb, &out, 0);
    // The same table again, this time through the Xt loop.
    ASSERT_TRUE(loop.runUntil([&] { return out.done; }));
    EXPECT_EQ(out.code, c.code) << out.errText;
    if (c.code == 0) {
        EXPECT_EQ(out.body, c.body);
    }
    if (!c.errText.empty()) {
        EXPECT_EQ(out.errText, c.errText == "{URL}" ? url : c.errText);
    }
}

// Header lines of over 1500 bytes, placed around Content-Length, check that long lines are parsed.
const std::string longLine = "X-Padding: " + std::string(1500, 'p') + "\r\n";

// Content-Length is matched in either case and with spaces. Bare LFs work. A missing or
// non-numeric length gives 4. Extra body bytes are cut to the announced length, while a short body
// or header gives 3 with the URL as errText. A length over the bound gives 5. A redirect without
// Location gives 3 with the status line.
INSTANTIATE_TEST_SUITE_P(
    Table, Responses,
    ::testing::Values(
        ResponseCase{"lower_case_length", "HTTP/1.0 200 OK\r\nContent-length: 5\r\n\r\nhello", 0,
                     "hello", ""},
        ResponseCase{"upper_case_length", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", 0,
                     "hello", ""},
        ResponseCase{"length_after_other_fields",
                     "HTTP/1.1 200 OK\r\nServer: x\r\nContent-Length:    2\r\nX-A: b\r\n\r\nhi", 0,
                     "hi", ""},
        ResponseCase{"bare_line_feeds", "HTTP/1.0 200 OK\nContent-Length: 2\n\nhi", 0, "hi", ""},
        ResponseCase{"long_header_lines",
                     "HTTP/1.0 200 OK\r\n" + longLine + "Content-Length: 3\r\n" + longLine +
                         "\r\nabc",
                     0, "abc", ""},
        ResponseCase{"missing_length", "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nhello", 4, "", ""},
        ResponseCase{"length_not_a_number", "HTTP/1.0 200 OK\r\nContent-Length: many\r\n\r\nx", 4,
                     "", ""},
        ResponseCase{"zero_length", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, "", ""},
        ResponseCase{"not_found", "HTTP/1.0 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", 3, "",
                     "HTTP/1.0 404 Not Found"},
        ResponseCase{"body_longer_than_announced",
                     "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nhello", 0, "hel", ""},
        ResponseCase{"body_shorter_than_announced",
                     "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello", 3, "", "{URL}"},
        ResponseCase{"header_cut_short", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n", 3, "",
                     "{URL}"},
        ResponseCase{"closed_at_once", "", 3, "", ""},
        ResponseCase{"announced_beyond_bound",
                     "HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\nx", 5, "", ""},
        ResponseCase{"announced_large_sent_little",
                     "HTTP/1.0 200 OK\r\nContent-Length: 200000000\r\n\r\nonly this", 3, "",
                     "{URL}"},
        ResponseCase{"redirect_without_location", "HTTP/1.0 301 Moved\r\nServer: x\r\n\r\n", 3, "",
                     "HTTP/1.0 301 Moved"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(FetchProtocol, RequestIsExactlyTheGetLine)
{
    ScopedCache cache;
    ScriptedServer server({{ok("x")}});
    WebNode node(server.url("/a/b.wrl?q=1").c_str(), nullptr, nullptr, 0);
    ASSERT_EQ(node.errCode, 0u);
    ASSERT_EQ(server.requests().size(), 1u);
    // The request is only the GET line with HTTP/1.0, ended by two bare LFs, with no header
    // fields.
    EXPECT_EQ(server.requests()[0], "GET /a/b.wrl?q=1 HTTP/1.0\n\n");
}

// A synchronous redirect is followed to the second server, and the body is cached under the final
// URL.
TEST(FetchProtocol, SynchronousRedirectIsFollowedAndCachedUnderTheFinalURL)
{
    ScopedCache cache;
    ScriptedServer target({{ok("second")}});
    const std::string finalURL = target.url("/b.wrl");
    ScriptedServer first({{"HTTP/1.0 302 Found\r\nLocation: " + finalURL + "\r\n\r\n"}});
    WebNode node(first.url("/a.wrl").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 0u) << node.errText;
    EXPECT_EQ(asString(node.data, node.length), "second");
    EXPECT_EQ(cache.cache().isCached(finalURL.c_str()), 1);
    std::free(cache.cache().buffer);
    EXPECT_EQ(target.requests().at(0), "GET /b.wrl HTTP/1.0\n\n");
}

TEST(FetchProtocol, AsynchronousRedirectIsRefused)
{
    ScopedCache cache;
    XtLoop loop;
    ScriptedServer target({{ok("second")}});
    ScriptedServer first(
        {{"HTTP/1.0 301 Moved\r\nLocation: " + target.url("/b.wrl") + "\r\n\r\n"}});
    unsigned code = 99;
    void (*cb)(WebNode *, unsigned *) = [](WebNode *node, unsigned *c) {
        *c = node->errCode;
        delete node;
    };
    new WebNode(first.url("/a.wrl").c_str(), cb, &code, 0);
    ASSERT_TRUE(loop.runUntil([&] { return code != 99; }));
    EXPECT_EQ(code, 3u);
    // The asynchronous fetch refuses the redirect, so the target server never sees a connection.
    EXPECT_EQ(target.connections(), 0);
}

TEST(FetchProtocol, RedirectLoopIsBounded)
{
    ScopedCache cache;
    // Every connection gets this reply with its own port filled in, so each redirect leads back to
    // the same server.
    ScriptedServer loop(
        {{"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:{PORT}/again\r\n\r\n"}});
    WebNode node(loop.url("/start").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 3u);
    // The first request plus MAX_REDIRECTS followed redirects gives MAX_REDIRECTS + 1 connections.
    EXPECT_EQ(loop.connections(), WebNode::MAX_REDIRECTS + 1);
}

TEST(FetchProtocol, RedirectToInvalidURL)
{
    ScopedCache cache;
    ScriptedServer server({{"HTTP/1.0 302 Found\r\nLocation: ftp://x/y\r\n\r\n"}});
    WebNode node(server.url("/a").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 1u);
    // The refused Location value becomes errText.
    EXPECT_STREQ(node.errText, "ftp://x/y");
}

TEST(FetchProtocol, SilentServerTimesOut)
{
    ScopedCache cache;
    // Short timeouts keep the test fast. They are restored at the end, because this suite does not
    // reset them in SetUp.
    WebNode::setTimeouts(2000, 300);
    // The server accepts the connection, sends nothing and keeps it open, so only the fetcher's
    // timeout can end the fetch.
    ScriptedServer silent({{"", true}});
    const std::string url = silent.url("/x");
    WebNode node(url.c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 3u);
    EXPECT_EQ(node.errText, url);

    // Four of 100 announced body bytes arrive, then nothing more.
    ScriptedServer stalls({{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nsome", true}});
    WebNode partial(stalls.url("/y").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(partial.errCode, 3u);
    WebNode::setTimeouts(5000, 5000);
}

TEST(FetchProtocol, EndlessHeaderIsCut)
{
    ScopedCache cache;
    std::string junk = "HTTP/1.0 200 OK\r\n";
    // The header grows to twice MAX_HEADER_BYTES, and then the connection stays silent.
    while (junk.size() < 2 * WebNode::MAX_HEADER_BYTES)
        junk += "X-Junk: " + std::string(100, 'j') + "\r\n";
    ScriptedServer server({{junk, true}}); // and then nothing, as long as the server runs
    WebNode node(server.url("/x").c_str(), nullptr, nullptr, 0);
    EXPECT_EQ(node.errCode, 3u);
    // errText starts with a junk header line rather than the status line.
    EXPECT_EQ(std::string(node.errText).compare(0, 1, "X"), 0) << node.errText;
}

TEST(FetchProtocol, SilentServerTimesOutAsynchronously)
{
    ScopedCache cache;
    XtLoop loop;
    WebNode::setTimeouts(2000, 300);
    ScriptedServer stalls({{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nsome", true}});
    unsigned code = 99;
    void (*cb)(WebNode *, unsigned *) = [](WebNode *node, unsigned *c) {
        *c = node->errCode;
        delete node;
    };
    new WebNode(stalls.url("/y").c_str(), cb, &code, 0);
    ASSERT_TRUE(loop.runUntil([&] { return code != 99; }));
    EXPECT_EQ(code, 3u);
    // Restored for later tests in this suite.
    WebNode::setTimeouts(5000, 5000);
}

} // namespace

namespace {

// Returns the command's standard output, or an empty string if popen fails.
std::string shell(const std::string &cmd)
{
    std::string out;
    if (FILE *p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            out += buf;
        ::pclose(p);
    }
    return out;
}

TEST(DataServerScript, StartServesAndStopEnds)
{
    ScopedCache cache;
    testsupport::TempDir root;
    testsupport::TempDir run;
    testsupport::writeFile(root.file("x.txt"), "served");
    const std::string script = std::string(GIS_SOURCE_DIR) + "/scripts/data-server.sh";
    const int port = testsupport::freeTcpPort();
    // The start command prints the server's pid, which atoi reads.
    const int pid = std::atoi(shell(script + " start '" + root.path() + "' " +
                                    std::to_string(port) + " '" + run.path() + "'")
                                  .c_str());
    ASSERT_GT(pid, 0);
    // Signal 0 only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);
    {
        const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x.txt";
        WebNode node(url.c_str(), nullptr, nullptr, 0);
        EXPECT_EQ(node.errCode, 0u) << node.errText;
        EXPECT_EQ(asString(node.data, node.length), "served");
        // Fetched again, by the same text or another form of it: from the cache only.
        WebNode again(url.c_str(), nullptr, nullptr, 0);
        // The leading zero in the port is another spelling of the same canonical URL, so this
        // fetch finds the cache entry too.
        WebNode same(("http://127.0.0.1:0" + std::to_string(port) + "/x.txt").c_str(), nullptr,
                     nullptr, 0);
        EXPECT_EQ(asString(same.data, same.length), "served");
    }
    shell(script + " stop '" + run.path() + "'");
    const std::string stat = testsupport::readFile("/proc/" + std::to_string(pid) + "/stat");
    // After stop, the process must be gone or be a zombie, which is state "Z": exited but not yet
    // reaped.
    EXPECT_TRUE(stat.empty() || stat.find(") Z ") != std::string::npos) << "still runs: " << stat;
    // Stopping writes out the access log.
    const std::string log = testsupport::readFile(run.file("access.log"));
    const auto first = log.find("GET /x.txt 200");
    EXPECT_NE(first, std::string::npos) << log;
    // Exactly one GET /x.txt in the log shows that both later fetches came from the cache.
    EXPECT_EQ(log.find("GET /x.txt", first + 1), std::string::npos) << log;
}

} // namespace
