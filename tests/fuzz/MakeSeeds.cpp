// Writes the seed corpora of the fuzzing harnesses with the project's own encoders: message
// headers and payloads as the programs frame them, tiles from the tile encoders, weather files
// from the v5d writer, answers and tables from the feature service.
//
// Usage: fuzz_make_seeds DIR   (writes DIR/<harness>/<seed>; tests/fuzz/corpus in the sources)
#include "platform/featureservice/FeatureService.h"
#include "platform/tilecodec/TileEncoder.h"
#include "protocol/ByteOrder.h"
#include "protocol/MsgHeader.h"
#include "protocol/SimPayload.h"
#include "tools/mkv5d/V5dWriter.h"
#include "viewer/FeatureQuery.h"
#include "viewer/net/TileDecoders.h"

#include <ace/LSOCK_Stream.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Root of all seeds; main sets it before any put.
std::string outDir;

// Makes the harness directory on every call and ignores mkdir failing because it already exists;
// any failure to open, write or close the file prints the path and exits with status 1.
void put(const std::string &harness, const std::string &name, const Bytes &bytes)
{
    const std::string dir = outDir + "/" + harness;
    ::mkdir(dir.c_str(), 0755);
    const std::string path = dir + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
}

// Copies the characters without a terminating NUL.
void put(const std::string &harness, const std::string &name, const std::string &text)
{
    put(harness, name, Bytes(text.begin(), text.end()));
}

// The leading byte is the selector the harnesses read from data[0]: the control harness takes its
// lowest bit to pick the link, the HTTP harness takes data[0] % 4 for the extension and bit 2 for
// the texture flag.
Bytes prefixed(unsigned char first, const Bytes &rest)
{
    Bytes b{first};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// One frame as the dispatcher sends it: the 10-byte header, then the payload.
Bytes frame(unsigned char id, unsigned char vID, const Bytes &payload,
            ChannelType channel = CHANNEL_DATA)
{
    // The header's length field is the payload size, so the frame is HEADER_WIRE_SIZE bytes
    // followed by exactly that many payload bytes.
    MsgHeader<ACE_LSOCK_Stream> h(id, vID, static_cast<int>(payload.size()), channel);
    Bytes b(HEADER_WIRE_SIZE);
    h.encode(b.data());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Four bytes per value through wire::putF32, in the order given: seven floats make a 28-byte
// payload.
Bytes floats(std::initializer_list<float> values)
{
    Bytes b;
    for (float v : values) {
        unsigned char q[4];
        wire::putF32(q, v);
        b.insert(b.end(), q, q + 4);
    }
    return b;
}

// Each value is cut to 16 bits before encoding, so 65536 would come out as 0.
Bytes shorts(std::initializer_list<unsigned> values)
{
    Bytes b;
    for (unsigned v : values) {
        unsigned char q[2];
        wire::putU16(q, static_cast<std::uint16_t>(v));
        b.insert(b.end(), q, q + 2);
    }
    return b;
}

// With nul set a terminator is appended, as state_url needs after its URL.
Bytes text(const std::string &s, bool nul = false)
{
    Bytes b(s.begin(), s.end());
    if (nul)
        b.push_back('\0');
    return b;
}

Bytes cat(const std::vector<Bytes> &parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// The frames of every viewer message, as a master's viewer and the simulation engine send them.
std::vector<std::pair<std::string, Bytes>> viewerFrames()
{
    std::vector<std::pair<std::string, Bytes>> f;
    f.emplace_back("camera", frame(0, 1, floats({10.5f, 2.0f, -30.25f, 0.0f, 0.38f, 0.0f, 0.92f})));
    f.emplace_back("url", frame(1, 255, text("http://localhost:8080/scenes/lake.wrl")));
    f.emplace_back("layer", frame(2, 1, {1}));
    f.emplace_back("world", frame(3, 1, shorts({20, 40, 180, 160})));
    f.emplace_back("state_request", frame(4, 2, {1}));
    f.emplace_back("state_url", frame(5, 1, cat({{0, 1}, text("http://localhost/a.wrl", true)})));
    f.emplace_back("state_world", frame(5, 1, cat({{1, 3}, shorts({0, 0, 100, 100})})));
    f.emplace_back("state_none", frame(5, 1, {0xFF, 0}));
    f.emplace_back("quick_sync", frame(6, 1, {2}));
    f.emplace_back("dragger", frame(7, 255, cat({{3}, floats({1.5f})})));
    // names has ten entries indexed by id - MSG_NGRND, so the MSG_NGRND..MSG_FOLLOW range may span
    // at most ten ids; every sim frame shares the five values in v.
    const double v[5] = {4800.0, 2700.0, 4810.0, 2690.0, 120.0};
    const char *names[] = {"depot",  "plane1", "plane1", "plane1", "plane1",
                           "plane1", "",       "",       "plane1", "plane1"};
    for (unsigned char id = MSG_NGRND; id <= MSG_FOLLOW; ++id)
        f.emplace_back("sim" + std::to_string(id),
                       frame(id, 255, encodeSimPayload(id, 1, names[id - MSG_NGRND], v)));
    f.emplace_back("animate", frame(20, 1, {103}));
    f.emplace_back("slice", frame(21, 1, {2}));
    f.emplace_back("isosurface", frame(22, 1, cat({{1}, floats({0.5f})})));
    f.emplace_back("wind", frame(23, 1, {1}));
    f.emplace_back("move_plane", frame(24, 1, cat({floats({0.25f}), text("slice_0")})));
    return f;
}

// Besides one seed per frame, "all" holds every frame back to back in one stream.
void viewerSeeds()
{
    std::vector<Bytes> all;
    for (const auto &[name, bytes] : viewerFrames()) {
        put("viewer_messages", name, bytes);
        all.push_back(bytes);
    }
    put("viewer_messages", "all", cat(all));
    // A message without handler, which is discarded.
    put("viewer_messages", "unknown", frame(9, 1, Bytes(100, 'z')));
}

// Each collaboration seed starts with selector 0 and the mode answer, a message 1 on CHANNEL_QUERY
// whose vID is 10 in master and 0 in slave.
void controlSeeds()
{
    // The collaboration link: the mode answer, then control messages and relayed viewer ones.
    const Bytes master = frame(1, 10, {}, CHANNEL_QUERY);
    const Bytes slave = frame(1, 0, {}, CHANNEL_QUERY);
    put("control_messages", "master_answer", prefixed(0, master));
    // The control harness registers handlers[i] for id i, so ids 0 to 4 here reach msgVSPWD,
    // msgVKILD, msgCSYNCR, msgCSYNCI and msgAUPDT in turn.
    put("control_messages", "spawn", prefixed(0, cat({slave, frame(0, 0, {4})})));
    put("control_messages", "kill", prefixed(0, cat({slave, frame(1, 0, {4})})));
    put("control_messages", "sync_request", prefixed(0, cat({master, frame(2, 0, {})})));
    put("control_messages", "sync_ids", prefixed(0, cat({slave, frame(3, 0, {0x07})})));
    put("control_messages", "area", prefixed(0, cat({slave, frame(4, 0, shorts({1, 2, 30, 40}))})));
    std::vector<Bytes> relayed{slave};
    for (const auto &[name, bytes] : viewerFrames())
        relayed.push_back(bytes);
    put("control_messages", "relayed", prefixed(0, cat(relayed)));
    // A local viewer's link: what a viewer sends.
    put("control_messages", "viewer_link",
        prefixed(1, cat({viewerFrames()[0].second, viewerFrames()[1].second})));
}

// The status text is inserted verbatim; with withLength false there is no Content-Length field, so
// the body runs until the server closes.
Bytes response(const std::string &status, const Bytes &body, bool withLength = true)
{
    std::string head = "HTTP/1.0 " + status + "\r\nServer: lighttpd\r\n";
    if (withLength)
        head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n\r\n";
    return cat({text(head), body});
}

// Row-major, three bytes per pixel; channel values wrap modulo 256 through the cast, so x = 7
// gives 280 and stores 24.
Bytes rgbImage(int w, int h)
{
    Bytes rgb(static_cast<std::size_t>(3 * w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            unsigned char *p = &rgb[static_cast<std::size_t>(3 * (y * w + x))];
            p[0] = static_cast<unsigned char>(40 * x);
            p[1] = static_cast<unsigned char>(30 * y);
            p[2] = static_cast<unsigned char>(100 + x * y);
        }
    return rgb;
}

// Column-major (index i * h + j), unlike rgbImage; the values stay between 120 and 280, so the
// truncating cast never wraps.
std::vector<std::uint16_t> elevations(int w, int h)
{
    std::vector<std::uint16_t> s(static_cast<std::size_t>(w * h));
    for (int i = 0; i < w; ++i)
        for (int j = 0; j < h; ++j)
            s[static_cast<std::size_t>(i * h + j)] =
                static_cast<std::uint16_t>(200 + 50 * std::sin(i * 0.7) + 30 * std::cos(j * 0.4));
    return s;
}

// A binary P6 header with maxval 255 and raw RGB after it: ppm(6) is "P6\n6 6\n255\n" plus 108
// bytes.
Bytes ppm(int side)
{
    return cat({text("P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n"),
                rgbImage(side, side)});
}

// A 2-byte side, then side * side RGB pixels: squareTexture(5) is 2 + 75 = 77 bytes.
Bytes squareTexture(int side)
{
    return cat({shorts({static_cast<unsigned>(side)}), rgbImage(side, side)});
}

// The encoder's buffer is released with std::free; an encoding failure ends the program with
// status 1, and the seed has no selector byte because the elevation harness passes every byte to
// takeBody.
Bytes elevationTile(int n)
{
    std::vector<float> samples(static_cast<std::size_t>(n * n));
    const std::vector<std::uint16_t> e = elevations(n, n);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = e[i];
    unsigned char *out = nullptr;
    int length = 0;
    if (tiledecode::demFromSamples(n, n, samples.data(), &out, &length) != 0)
        std::exit(1);
    Bytes b(out, out + length);
    std::free(out);
    return b;
}

// The same dwv and twv bytes seed both the decoder harness and the HTTP one; for HTTP, prefixes 1,
// 2 and 3 give .dwv, .twv and .ppm, and 7 gives .ppm with the texture flag set.
void tileSeeds()
{
    const std::vector<std::uint16_t> e = elevations(9, 9);
    const Bytes dwv = tilecodec::makeDwv(9, 9, e.data());
    const Bytes twv = tilecodec::makeTwv(8, 8, rgbImage(8, 8).data(), 75);
    put("tile_decoders", "dwv", prefixed(0, dwv));
    put("tile_decoders", "twv", prefixed(1, twv));
    put("tile_decoders", "ppm", prefixed(2, ppm(6)));
    put("tile_decoders", "square", prefixed(3, squareTexture(5)));
    put("tile_decoders", "square_kept", prefixed(7, squareTexture(4)));

    put("http_response", "plain", prefixed(0, response("200 OK", text("#VRML V2.0 utf8\n"))));
    put("http_response", "dwv", prefixed(1, response("200 OK", dwv)));
    put("http_response", "twv", prefixed(2, response("200 OK", twv)));
    put("http_response", "ppm", prefixed(3, response("200 OK", ppm(4))));
    put("http_response", "ppm_kept", prefixed(7, response("200 OK", ppm(3))));
    put("http_response", "no_length", prefixed(0, response("200 OK", text("abc"), false)));
    put("http_response", "not_found", prefixed(0, response("404 Not Found", text("missing"))));
    // The Location names port 1 on the loopback, not the harness's server.
    put("http_response", "redirect",
        prefixed(0, text("HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/moved.wrl\r\n\r\n")));

    put("elevation_tile", "tile5", elevationTile(5));
    put("elevation_tile", "tile17", elevationTile(17));
}

// One file per compression mode, with records in time order and, within a time, variable order;
// each record holds rows * columns * levels values, 24 for T and 12 for U, and index 3 always gets
// 1.0e35f.
void v5dSeeds()
{
    for (int mode : {1, 2, 4}) {
        v5dwrite::Description d;
        d.rows = 3;
        d.columns = 4;
        d.compressMode = mode;
        d.variables = {{"T", "K", 2, 0}, {"U", "m/s", 1, 1}};
        d.dates = {99001, 99001};
        d.times = {0, 10000};
        v5dwrite::Bytes file = v5dwrite::taggedHeader(d);
        for (std::size_t t = 0; t < d.times.size(); ++t)
            for (int var = 0; var < 2; ++var) {
                const int n =
                    d.rows * d.columns * d.variables[static_cast<std::size_t>(var)].levels;
                std::vector<float> values(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i)
                    values[static_cast<std::size_t>(i)] =
                        i == 3 ? 1.0e35f : 250.0f + static_cast<float>(i + 10 * t + var);
                file.append(v5dwrite::gridRecord(d, var, values.data()));
            }
        put("v5d", "tagged_mode" + std::to_string(mode), file.data);
    }
}

// The table text carries a comment line and an empty line; if parseTable rejects it the program
// exits.
void featureSeeds()
{
    std::vector<featureservice::Feature> table;
    std::string error;
    const std::string tableText = "airport\t1\t-79.6\t43.7\tPearson International\n"
                                  "# comment\n\n"
                                  "lake\t2\t-79.4\t43.6\tLake Ontario\n"
                                  "lake\t3\t-79.5\t43.62\tGrenadier Pond\n";
    if (!featureservice::parseTable(tableText, table, error))
        std::exit(1);
    put("feature_query", "table", tableText);
    featureservice::Query q;
    q.lon = -79.45;
    q.lat = 43.6;
    q.radius = 1.0;
    q.feature = "lake";
    put("feature_answer", "two",
        featureservice::answerText(featureservice::nearestFeatures(table, q)));
    put("feature_answer", "none", featureservice::answerText({}));
    char url[QUERY_URL_MAX];
    const GeoPoint point(286200, 156960, 0);
    // Every second feature index from 0 below FEATURE_COUNT gets its own query seed.
    for (int feature = 0; feature < FEATURE_COUNT; feature += 2) {
        if (featurequery::buildQueryURL(url, sizeof url, DEFAULT_DB_URL, point, feature) != 0)
            std::exit(1);
        const std::string full(url);
        // Only the query string after '?' is kept; with no '?', find gives npos and npos + 1 wraps
        // to 0, so the whole URL would be kept.
        put("feature_query", "query" + std::to_string(feature), full.substr(full.find('?') + 1));
    }
    // Mixes a valid escape (%2E) with a malformed one (%zz).
    put("feature_query", "encoded",
        "MIval=gen_query&select_lon=-79%2E5&select_lat=43.6&radius=0.25"
        "&feature=lake&extra=%41%zz");
}

void textSeeds()
{
    const char *urls[] = {"http://localhost:8080/scenes/lake.wrl", "http://h/a", "file:///tmp/x.iv",
                          "http://[::1]:80/p?q=1", "http://user@host:65535/../x"};
    int i = 0;
    for (const char *u : urls)
        put("url", "url" + std::to_string(i++), u);

    // The first and third lines repeat the same URL with different files.
    put("cache_index", "entries",
        "http://localhost:80/a.wrl\t$D/GIS_a\n"
        "http://localhost:80/b.dem\t$D/GIS_b\n"
        "http://localhost:80/a.wrl\t$D/GIS_c\n");
    // The last line has no newline and stops partway through its file name.
    put("cache_index", "torn", "http://localhost:80/a.wrl\t$D/GIS_a\nhttp://localhost:80/t\t$D/GI");
    put("cache_index", "missing", "http://localhost:80/gone\t$D/GIS_gone\nbad line here x\n");

    // Each tag seed is a selector byte followed by the text; selector 5 occurs twice, with and
    // without a comma part.
    const std::pair<unsigned char, const char *> tags[] = {
        {0, "http://localhost:8080/data"},
        {1, "80:0:0,45:0:0 150"},
        {2, "80:0:0,45:0:0 77:0:0,42:30:0"},
        {3, "100 1 100"},
        {4, "79:45:0,44:15:0 15 2.5 301"},
        {5, "SAT,Satellite images"},
        {5, "MAP"},
        {6, "79:30:0,44:0:0 79:0:0,43:30:0 Lake Ontario"},
        {7, "79:23:0,43:39:0"},
        {8, "1 0 0"},
        {9, "/data/weather/lake.v5d"},
    };
    i = 0;
    for (const auto &[selector, t] : tags)
        put("tag_text", "tag" + std::to_string(i++), prefixed(selector, text(t)));
}

} // namespace

// Returns 2 on wrong usage; an existing DIR is reused since the mkdir result is ignored, and write
// failures end the program inside put.
int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    outDir = argv[1];
    ::mkdir(outDir.c_str(), 0755);
    viewerSeeds();
    controlSeeds();
    tileSeeds();
    v5dSeeds();
    featureSeeds();
    textSeeds();
    return 0;
}
