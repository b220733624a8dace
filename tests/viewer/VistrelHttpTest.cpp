// A real vistrel loading scenes over HTTP from a real lighttpd: textures named relatively and by
// absolute URL, each downloaded once, a failed download, and an inline scene fetched over HTTP.
#include "DialogProbe.h"
#include "ViewerPeer.h"
#include "WindowCapture.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Bytes;
using viewertest::Msg;
using viewertest::ViewerPeer;

const std::string dataServer = std::string(GIS_SOURCE_DIR) + "/scripts/data-server.sh";

// lighttpd serving root for one test, started and stopped through the project's script. Its
// access log is complete once the server has stopped.
class HttpRoot {
public:
    explicit HttpRoot(const std::string &root)
    {
        runDir = tmp.path() + "/run";
        // The free port may be taken between the check and the bind: try a few.
        for (int attempt = 0; attempt < 5 && !up; ++attempt) {
            port = testsupport::freeTcpPort();
            const std::string cmd = "bash '" + dataServer + "' start '" + root + "' " +
                                    std::to_string(port) + " '" + runDir + "' >/dev/null";
            up = std::system(cmd.c_str()) == 0;
        }
        if (!up)
            ADD_FAILURE() << "lighttpd did not start; see " << runDir;
    }
    ~HttpRoot() { stop(); }
    HttpRoot(const HttpRoot &) = delete;
    HttpRoot &operator=(const HttpRoot &) = delete;

    void stop()
    {
        if (!up)
            return;
        up = false;
        const std::string cmd = "bash '" + dataServer + "' stop '" + runDir + "'";
        if (std::system(cmd.c_str()) != 0)
            ADD_FAILURE() << "could not stop lighttpd";
    }

    std::string url(const std::string &path) const
    {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    // Requests of the access log ("GET /path 200") for the given path.
    int count(const std::string &line) const
    {
        const std::string log = testsupport::readFile(runDir + "/access.log");
        int n = 0;
        for (std::size_t pos = log.find(line + "\n"); pos != std::string::npos;
             pos = log.find(line + "\n", pos + 1))
            if (pos == 0 || log[pos - 1] == '\n')
                ++n;
        return n;
    }

    std::string accessLog() const { return testsupport::readFile(runDir + "/access.log"); }

private:
    testsupport::TempDir tmp;
    std::string runDir;
    int port = 0;
    bool up = false;
};

using Rows = std::vector<std::vector<unsigned char>>; // RGB rows from the top

Rows solid(int size, unsigned char r, unsigned char g, unsigned char b)
{
    std::vector<unsigned char> row;
    for (int x = 0; x < size; ++x)
        row.insert(row.end(), {r, g, b});
    return Rows(static_cast<std::size_t>(size), row);
}

// An uncompressed SGI image of the rows.
std::string sgiImage(const Rows &rows)
{
    const int size = static_cast<int>(rows.size());
    std::string out(512, '\0');
    const auto put16 = [&out](std::size_t at, int v) {
        out[at] = static_cast<char>(v >> 8);
        out[at + 1] = static_cast<char>(v & 0xff);
    };
    put16(0, 474); // magic
    out[2] = 0;    // verbatim storage
    out[3] = 1;    // one byte per channel
    put16(4, 3);   // dimensions
    put16(6, size);
    put16(8, size);
    put16(10, 3);                     // channels
    out[19] = static_cast<char>(255); // largest pixel value
    for (int c = 0; c < 3; ++c)
        for (int y = size - 1; y >= 0; --y) // bottom row first
            for (int x = 0; x < size; ++x)
                out += static_cast<char>(rows[static_cast<std::size_t>(y)][3 * x + c]);
    return out;
}

std::string ppmImage(const Rows &rows)
{
    std::string out = "P6\n# test texture\n" + std::to_string(rows.size()) + " " +
                      std::to_string(rows.size()) + "\n255\n";
    for (const auto &row : rows)
        out.append(row.begin(), row.end());
    return out;
}

void makeDirs(const std::string &path)
{
    const std::string cmd = "mkdir -p '" + path + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

std::string uniqueName(const char *what)
{
    return std::string("vistrel_http_") + what + "_" + std::to_string(::getpid());
}

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

// The URL of the scene a viewer shows, from its answer to a state request (empty when it shows
// no scene loaded from a URL).
std::string shownURL(ViewerPeer &peer, unsigned char vid)
{
    peer.send(4, vid, {vid});
    Msg m;
    if (!peer.receiveID(5, m) || m.payload.size() < 2 || m.payload[1] != 1)
        return std::string();
    std::string url(m.payload.begin() + 2, m.payload.end());
    if (!url.empty() && url.back() == '\0')
        url.pop_back();
    return url;
}

struct Colours {
    int red = 0, blue = 0, green = 0, total = 0;
};

bool close(const unsigned char *p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 40 && std::abs(p[1] - g) <= 40 && std::abs(p[2] - b) <= 40;
}

// Counts pure red, blue and green pixels in the middle of the viewer's window, waiting for the
// drawing to settle until done() holds.
template <class Done> Colours colours(const std::string &app, Done done)
{
    Colours c;
    for (int attempt = 0; attempt < 50; ++attempt) {
        viewertest::Image img;
        if (!viewertest::captureWindow(app, img))
            break;
        c = Colours();
        for (int y = img.height / 4; y < 3 * img.height / 4; ++y) {
            for (int x = img.width / 8; x < 7 * img.width / 8; ++x) {
                ++c.total;
                const unsigned char *p = img.at(x, y);
                c.red += close(p, 255, 0, 0);
                c.blue += close(p, 0, 0, 255);
                c.green += close(p, 0, 255, 0);
            }
        }
        if (done(c))
            break;
        usleep(200000);
    }
    return c;
}

TEST(VistrelHttp, MissingCacheDirectoryEndsWithStatusOne)
{
    std::string err;
    const int status = viewertest::runVistrel(
        {"vistrel", "3", "1", "m"}, {{"GIS_SB_ROOT", "/tmp"}, {"GIS_CACHE_DIR", ""}}, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Cannot find GIS_CACHE_DIR\n");
}

TEST(VistrelHttp, SceneTexturesAreDownloadedOnceAndShown)
{
    testsupport::TempDir root;
    makeDirs(root.file("s/img"));
    makeDirs(root.file("abs/deep"));
    testsupport::writeFile(root.file("s/img/red.rgb"), sgiImage(solid(8, 255, 0, 0)));
    testsupport::writeFile(root.file("abs/deep/blue.rgb"), sgiImage(solid(8, 0, 0, 255)));
    // A PPM texture, green with a yellow top row: the fetcher decodes it, the viewer stores it
    // in a form that Inventor reads, the right way up.
    Rows check = solid(8, 0, 255, 0);
    check[0] = solid(8, 255, 255, 0)[0];
    testsupport::writeFile(root.file("s/img/check.ppm"), ppmImage(check));
    HttpRoot server(root.path());
    const std::string blue = server.url("/abs/deep/blue.rgb");
    // Each texture is named twice: the second node must get the first one's local copy.
    const auto box = [](const std::string &at, const std::string &texture,
                        const std::string &shape) {
        return "  Separator { Translation { translation " + at + " }\n" +
               "    Texture2 { filename \"" + texture + "\" } " + shape + " }\n";
    };
    testsupport::writeFile(root.file("s/scene.iv"),
                           "#Inventor V2.1 ascii\n"
                           "Separator {\n"
                           "  LightModel { model BASE_COLOR }\n"
                           "  BaseColor { rgb 1 1 1 }\n" +
                               box("-4.5 0 0", "img/red.rgb", "Cube {}") +
                               box("-1.5 0 0", "img/red.rgb", "Cube {}") +
                               box("1.5 0 0", blue, "Cube {}") + box("4.5 0 0", blue, "Cube {}") +
                               box("0 3 0", "img/check.ppm", "Cube { width 4 height 2 }") + "}\n");

    const std::string app = uniqueName("textures");
    ViewerPeer peer({"1", "s"}, {}, app, "+760+40");
    const std::string url = server.url("/s/scene.iv");
    peer.send(1, 255, text(url));
    EXPECT_EQ(shownURL(peer, 1), url);

    // The local copies: relative names keep their path, absolute URLs their last component.
    EXPECT_EQ(testsupport::readFile(peer.dir().path() + "/textures/img/red.rgb"),
              sgiImage(solid(8, 255, 0, 0)));
    EXPECT_EQ(testsupport::readFile(peer.dir().path() + "/textures/blue.rgb"),
              sgiImage(solid(8, 0, 0, 255)));
    EXPECT_EQ(testsupport::readFile(peer.dir().path() + "/textures/img/check.ppm"),
              sgiImage(check));

    const auto all = [](const Colours &c) {
        return c.red > c.total / 20 && c.blue > c.total / 20 && c.green > c.total / 20;
    };
    const Colours shown = colours(app, all);
    EXPECT_GT(shown.red, shown.total / 20) << "cubes with the relative texture";
    EXPECT_GT(shown.blue, shown.total / 20) << "cubes with the absolute texture";
    EXPECT_GT(shown.green, shown.total / 20) << "the box with the PPM texture";

    // A scene that cannot be downloaded is reported and leaves the textured one in place.
    EXPECT_FALSE(viewertest::dialogShown(app, "Network Error", 0));
    peer.send(1, 255, text(server.url("/s/absent.iv")));
    EXPECT_EQ(shownURL(peer, 1), url);
    EXPECT_TRUE(viewertest::dialogShown(app, "Network Error"));
    const Colours after = colours(app, all);
    EXPECT_GT(after.red, after.total / 20);
    EXPECT_GT(after.blue, after.total / 20);
    EXPECT_GT(after.green, after.total / 20);

    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);

    server.stop();
    EXPECT_EQ(server.count("GET /s/scene.iv 200"), 1) << server.accessLog();
    EXPECT_EQ(server.count("GET /s/img/red.rgb 200"), 1) << server.accessLog();
    EXPECT_EQ(server.count("GET /abs/deep/blue.rgb 200"), 1) << server.accessLog();
    EXPECT_EQ(server.count("GET /s/img/check.ppm 200"), 1) << server.accessLog();
    EXPECT_EQ(server.count("GET /s/absent.iv 404"), 1) << server.accessLog();
}

// The names in a directory, without "." and "..".
std::vector<std::string> entries(const std::string &path)
{
    std::vector<std::string> out;
    if (DIR *d = ::opendir(path.c_str())) {
        while (const dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.emplace_back(e->d_name);
        ::closedir(d);
    }
    return out;
}

// Twelve textures of distinct colours, one per cube of a 4 x 3 wall.
const unsigned char wallColours[12][3] = {
    {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}, {255, 0, 255}, {0, 255, 255},
    {128, 0, 0}, {0, 128, 0}, {0, 0, 128}, {128, 128, 0}, {128, 0, 128}, {0, 128, 128}};

// How many of the wall's colours cover at least a two-hundredth of the viewer's window, taken
// once all twelve do or after many captures.
int wallColoursShown(const std::string &app)
{
    int shown = 0;
    for (int attempt = 0; attempt < 50 && shown < 12; ++attempt) {
        if (attempt > 0)
            usleep(200000);
        viewertest::Image img;
        if (!viewertest::captureWindow(app, img))
            return -1;
        int counts[12] = {0};
        const int total = img.width * img.height;
        for (int y = 0; y < img.height; ++y)
            for (int x = 0; x < img.width; ++x)
                for (int i = 0; i < 12; ++i)
                    counts[i] += close(img.at(x, y), wallColours[i][0], wallColours[i][1],
                                       wallColours[i][2]);
        shown = 0;
        for (int count : counts)
            shown += count > total / 200 ? 1 : 0;
    }
    return shown;
}

// Viewers of one user share the texture directory: three of them storing the same twelve
// textures at once must not destroy each other's files while the others read them.
TEST(VistrelHttp, ThreeViewersLoadingOneSceneAtOnceShowEveryTexture)
{
    testsupport::TempDir root;
    makeDirs(root.file("wall/tex"));
    std::string scene = "#Inventor V2.1 ascii\n"
                        "Separator {\n"
                        "  LightModel { model BASE_COLOR }\n"
                        "  BaseColor { rgb 1 1 1 }\n";
    for (int i = 0; i < 12; ++i) {
        const std::string name = "tex/t" + std::to_string(i) + ".rgb";
        // Large enough that storing one takes a while.
        testsupport::writeFile(
            root.file("wall/" + name),
            sgiImage(solid(512, wallColours[i][0], wallColours[i][1], wallColours[i][2])));
        scene += "  Separator { Translation { translation " + std::to_string(1.1 * (i % 4)) + " " +
                 std::to_string(-1.1 * (i / 4)) + " 0 }\n    Texture2 { filename \"" + name +
                 "\" } Cube { width 1 height 1 depth 0.1 } }\n";
    }
    testsupport::writeFile(root.file("wall/scene.iv"), scene + "}\n");
    HttpRoot server(root.path());
    testsupport::TempDir shared;
    const std::map<std::string, std::string> env{{"GIS_TEXTURE_DIR", shared.path() + "/"}};

    const char *geometry[3] = {"+20+20", "+300+300", "+580+300"};
    std::vector<std::string> apps;
    std::vector<std::unique_ptr<ViewerPeer>> peers;
    for (int i = 0; i < 3; ++i) {
        apps.push_back(uniqueName(("wall" + std::to_string(i)).c_str()));
        peers.push_back(std::make_unique<ViewerPeer>(std::vector<std::string>{"1", "s"}, env,
                                                     apps.back(), geometry[i]));
    }
    // All three up, then the scene for all of them as a master's URL message would bring it.
    for (auto &peer : peers) {
        peer->send(6, 1, {1});
        Msg m;
        ASSERT_TRUE(peer->receiveID(0, m)) << peer->errorOutput();
    }
    const std::string url = server.url("/wall/scene.iv");
    for (auto &peer : peers)
        peer->send(1, 255, text(url));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shownURL(*peers[i], 1), url) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(wallColoursShown(apps[i]), 12)
            << "viewer " << i << ": " << peers[i]->errorOutput();
    // Every texture file is whole, and nothing else is left in the directory.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(testsupport::readFile(shared.file("tex/t" + std::to_string(i) + ".rgb")),
                  sgiImage(solid(512, wallColours[i][0], wallColours[i][1], wallColours[i][2])))
            << i;
    EXPECT_EQ(entries(shared.file("tex")).size(), 12u);
    for (auto &peer : peers) {
        peer->closeSending();
        peer->drain();
        EXPECT_EQ(peer->waitExit(), 0);
    }
}

TEST(VistrelHttp, InlineSceneIsFetchedOverHttp)
{
    testsupport::TempDir root;
    makeDirs(root.file("s/parts"));
    testsupport::writeFile(root.file("s/parts/green.iv"),
                           "#Inventor V2.1 ascii\n"
                           "Separator { LightModel { model BASE_COLOR } BaseColor { rgb 0 1 0 } "
                           "Cube { width 4 height 4 depth 4 } }\n");
    testsupport::writeFile(root.file("s/outer.iv"),
                           "#Inventor V2.1 ascii\n"
                           "Separator { WWWInline { name \"parts/green.iv\" "
                           "bboxSize 4 4 4 } }\n");
    HttpRoot server(root.path());

    const std::string app = uniqueName("inline");
    ViewerPeer peer({"1", "s", server.url("/s/outer.iv")}, {}, app, "+760+420");
    EXPECT_EQ(shownURL(peer, 1), server.url("/s/outer.iv"));
    const Colours shown = colours(app, [](const Colours &c) { return c.green > c.total / 10; });
    EXPECT_GT(shown.green, shown.total / 10) << "the inline's green cube";

    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);
    server.stop();
    EXPECT_EQ(server.count("GET /s/parts/green.iv 200"), 1) << server.accessLog();
}

} // namespace
