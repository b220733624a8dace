// Real vistrel processes showing terrain from a real data server (lighttpd serving a sample
// region): a scene file's tiles on screen, a layer switch fetching that layer's textures, and a
// new-area message building the generated world from GIS_SB_ROOT.
#include "DataServer.h"
#include "SampleRegion.h"
#include "ViewerPeer.h"
#include "WindowCapture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;
using viewertest::Msg;
using viewertest::ViewerPeer;

const auto &tiles = testsupport::sampleBlockTiles;

using Server = testsupport::DataServer;

bool near(const unsigned char *p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
}

// Share of the pixels in the middle of the window (inside the render area) that differ from
// the background colour, in percent.
int coveredPercent(const viewertest::Image &img, int r, int g, int b)
{
    int covered = 0, total = 0;
    for (int y = img.height / 4; y < 3 * img.height / 4; ++y)
        for (int x = img.width / 4; x < 3 * img.width / 4; ++x, ++total)
            covered += near(img.at(x, y), r, g, b) ? 0 : 1;
    return total > 0 ? 100 * covered / total : 0;
}

// Captures the window until the terrain covers most of its middle; the last capture's share.
int waitForTerrain(const std::string &app, int r, int g, int b, viewertest::Image &img)
{
    int percent = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (!viewertest::captureWindow(app, img))
            return -1;
        percent = coveredPercent(img, r, g, b);
        if (percent > 90)
            break;
        ::usleep(200000);
    }
    return percent;
}

std::string uniqueName(const char *what)
{
    return std::string("terrain_") + what + "_" + std::to_string(::getpid());
}

class TerrainScene : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        region = new testsupport::SampleRegion("--region 4,2,2,2 --texture 64 --thumb 8");
        server = region->serving() ? &region->server() : nullptr;
    }
    static void TearDownTestSuite() { delete region; }
    void SetUp() override
    {
        ASSERT_EQ(region->status(), 0) << "mksample";
        ASSERT_TRUE(region->serving()) << "lighttpd";
    }

    // A fresh download cache for each viewer, so that every tile is fetched from the server.
    std::map<std::string, std::string> environment(const std::string &sbRoot)
    {
        return {{"GIS_CACHE_DIR", cache.path()}, {"GIS_SB_ROOT", sbRoot}};
    }

    static testsupport::SampleRegion *region;
    static Server *server;
    testsupport::TempDir cache;
};

testsupport::SampleRegion *TerrainScene::region = nullptr;
Server *TerrainScene::server = nullptr;

TEST_F(TerrainScene, SceneFileShowsItsTerrainAndALayerSwitchFetchesThatLayer)
{
    testsupport::TempDir dir;
    testsupport::writeFile(
        dir.file("scene.iv"),
        testsupport::sampleBlockScene(server->url(), {std::begin(tiles), std::end(tiles)}, true));

    const std::string app = uniqueName("scene");
    ViewerPeer peer({"1", "m", "file://" + dir.file("scene.iv")}, environment(server->url()), app,
                    "300x250+20+560");
    Msg m;
    ASSERT_TRUE(peer.receive(m)) << peer.errorOutput();

    // Every elevation tile was fetched, and the terrain covers the black background.
    std::vector<std::string> dems;
    for (const char *t : tiles)
        dems.push_back(std::string("GET /DEM/15/") + t + ".dem 200");
    EXPECT_TRUE(server->waitForRequests(dems)) << server->accessLog();
    viewertest::Image untextured;
    EXPECT_GT(waitForTerrain(app, 0, 0, 0, untextured), 90);
    EXPECT_EQ(server->accessLog().find("/Textures/"), std::string::npos);

    // Layer 1 is SAT: the tiles fetch their satellite textures and the edge tiles the
    // thumbnails of their neighbours; nothing of MAP.
    peer.send(2, 1, {1});
    std::vector<std::string> textures;
    for (const char *t : tiles)
        textures.push_back(std::string("GET /Textures/SAT/15/") + t + ".ppm 200");
    textures.push_back("GET /Textures/SAT/15/thumbs/79:15:0,44:45:0.ppm 200");
    EXPECT_TRUE(server->waitForRequests(textures)) << server->accessLog();
    EXPECT_EQ(server->accessLog().find("/Textures/MAP/"), std::string::npos);

    // The textures change the picture.
    bool changed = false;
    for (int attempt = 0; attempt < 100 && !changed; ++attempt) {
        viewertest::Image textured;
        ASSERT_TRUE(viewertest::captureWindow(app, textured));
        changed = textured.rgb != untextured.rgb && coveredPercent(textured, 0, 0, 0) > 90;
        if (!changed)
            ::usleep(200000);
    }
    EXPECT_TRUE(changed);

    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0) << peer.errorOutput();
}

TEST_F(TerrainScene, NewAreaMessageBuildsAndShowsTheGeneratedWorld)
{
    const std::string app = uniqueName("world");
    ViewerPeer peer({"2", "m"}, environment(server->url()), app, "300x250+400+560");
    // The default scene: the text on blue-grey.
    viewertest::Image img;
    ASSERT_TRUE(viewertest::captureWindow(app, img));

    // 79:00 W, 44:30 N, 30 x 30 minutes: the four tiles of the sample block.
    peer.send(3, 255, {0x12, 0x84, 0x0a, 0x6e, 0x00, 0x1e, 0x00, 0x1e});
    std::vector<std::string> dems;
    for (const char *t : tiles)
        dems.push_back(std::string("GET /DEM/15/") + t + ".dem 200");
    EXPECT_TRUE(server->waitForRequests(dems)) << server->accessLog();
    EXPECT_GT(waitForTerrain(app, 77, 102, 153, img), 90);

    // The state the viewer now publishes names the world (kind 3) and its area.
    peer.send(4, 2, {2});
    Msg m;
    ASSERT_TRUE(peer.receiveID(5, m));
    EXPECT_EQ(m.payload, (Bytes{255, 3, 0x12, 0x84, 0x0a, 0x6e, 0x00, 0x1e, 0x00, 0x1e}));

    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0) << peer.errorOutput();
}

} // namespace
