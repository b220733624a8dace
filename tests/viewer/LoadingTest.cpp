// Loading a block of terrain without stopping the event loop: the scene it ends with is the one
// a synchronous load gives (whatever order the tiles arrive in), the status line tells what is
// on its way, and the control link is served meanwhile. A viewer component of this process, a
// sample region served by the project's data server.
#include <gtest/gtest.h>

#include "protocol/ByteOrder.h"
#include "protocol/msgANIMATE.h"
#include "protocol/msgCAMP.h"
#include "protocol/msgSHOWSLICE.h"
#include "protocol/msgSHOWWIND.h"
#include "protocol/msgSLAY.h"
#include "viewer/net/Cache.h"
#include "viewer/net/WebNode.h"
#include "viewer/terrain/SoChunk.h"

#include "../inventor_xt/XtTestSupport.h"
#include "DataServer.h"
#include "SampleRegion.h"
#include "TestSupport.h"
#include "ViewerFixture.h"

#include <Inventor/SoOutput.h>
#include <Inventor/actions/SoWriteAction.h>
#include <Inventor/nodes/SoCamera.h>

#include <X11/Intrinsic.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SoXt::init("loading_tests", "Inventor");
        SoChunk::initClass();
        WebNode::setAppContext(SoXt::getAppContext());
    }
};

const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

const auto &tiles = testsupport::sampleBlockTiles;

// The loop (Xt and Coin's sensors) until done() holds; loads may take a while on a loaded machine.
bool runUntil(const std::function<bool()> &done, double seconds = 60)
{
    return xttest::runUntil(done, seconds);
}

// A node and everything under it as Inventor text: two scenes are the same when their texts are.
std::string sceneText(SoNode *node)
{
    SoOutput out;
    out.setBuffer(std::malloc(1024), 1024, std::realloc);
    SoWriteAction write(&out);
    write.apply(node);
    void *buffer = nullptr;
    size_t size = 0;
    out.getBuffer(buffer, size);
    std::string text(static_cast<const char *>(buffer), size);
    std::free(buffer);
    return text;
}

class ResponsiveLoading : public viewertest::ViewerFixture<> {
protected:
    static void SetUpTestSuite()
    {
        region = new testsupport::SampleRegion("--region 4,2,2,2 --texture 8 --thumb 4");
        server = region->serving() ? &region->server() : nullptr;
    }
    static void TearDownTestSuite() { delete region; }

    void SetUp() override
    {
        ASSERT_EQ(region->status(), 0) << "mksample";
        ASSERT_TRUE(region->serving()) << "lighttpd";
        cache.reset(new Cache((dir.path() + "/cache").c_str()));
        WebNode::setCache(cache.get());
    }

    void TearDown() override
    {
        ViewerFixture::TearDown();
        WebNode::setCache(nullptr);
        cache.reset();
    }

    // A scene file of the block's `names` with both texture layers, from `dataRoot` (the data
    // server), and any further tags.
    std::string sceneFile(const std::string &dataRoot, const std::vector<std::string> &names,
                          const std::string &moreTags = "")
    {
        const std::string scene = testsupport::sampleBlockScene(dataRoot, names, true, moreTags);
        const std::string path = dir.file("scene.iv");
        testsupport::writeFile(path, scene);
        return "file://" + path;
    }

    // Whether the viewer has everything of its scene: terrain and textures.
    bool settled() const
    {
        if (viewer->isLoadingTerrain())
            return false;
        for (SoChunk *c : *viewer->chunks)
            if (c->isFetchingTextures())
                return false;
        return true;
    }

    // The tiles a synchronous load of the same block gives: each tile's elevation fetched
    // while the caller waits, then both layers chosen one after the other.
    std::vector<std::string> synchronousTiles()
    {
        std::vector<std::string> out;
        for (SoChunk *shown : *viewer->chunks) {
            auto *c = new SoChunk(shown->getCorner(), shown->getSizeMinutes(), shown->getQuality(),
                                  shown->getTileParam(), shown->getZScale(), 1, 79.0f, 44.5f, 78.5f,
                                  44.0f);
            c->ref();
            c->setTranslation(SbVec3f(0, 0, 0));
            c->setDEM(server->url() + "/DEM/", 1);
            c->switchTexTo(server->url() + "/Textures/MAP/");
            c->switchTexTo(server->url() + "/Textures/SAT/");
            EXPECT_TRUE(runUntil([c] { return !c->isFetchingTextures(); }));
            out.push_back(sceneText(c->getChild(2)) + sceneText(c->getExtension()));
            c->unref();
        }
        return out;
    }

    std::vector<std::string> shownTiles()
    {
        std::vector<std::string> out;
        for (SoChunk *c : *viewer->chunks)
            out.push_back(sceneText(c->getChild(2)) + sceneText(c->getExtension()));
        return out;
    }

    void chooseLayer(unsigned char index)
    {
        testsupport::sendAll(link.b.get_handle(), testsupport::frame(MSG_SLAY, 255, {index}));
        SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    }

    static testsupport::SampleRegion *region;
    static testsupport::DataServer *server;
    std::unique_ptr<Cache> cache;
};

testsupport::SampleRegion *ResponsiveLoading::region = nullptr;
testsupport::DataServer *ResponsiveLoading::server = nullptr;

// Tiles that are in the download cache arrive at once, the others later: with the cache empty,
// with the last two tiles cached, and with every tile cached, the block ends the same as when
// each tile is loaded while the caller waits.
TEST_F(ResponsiveLoading, TheOrderTilesArriveInDoesNotChangeTheFinalScene)
{
    makeViewer("loading_order", CS_SLAVE, 1);
    std::vector<std::string> reference;
    const std::vector<std::vector<int>> cachedFirst = {{}, {3, 2}, {0, 1, 2, 3}};
    for (const std::vector<int> &cached : cachedFirst) {
        SCOPED_TRACE("tiles cached before the load: " + std::to_string(cached.size()));
        cache.reset(new Cache((dir.path() + "/cache" + std::to_string(cached.size())).c_str()));
        WebNode::setCache(cache.get());
        for (int i : cached) {
            WebNode prime((server->url() + "/DEM/15/" + tiles[i] + ".dem").c_str(), nullptr,
                          nullptr, 0);
            ASSERT_EQ(prime.errCode, 0u);
        }
        ASSERT_EQ(viewer->loadNewGraph(
                      sceneFile(server->url(), {tiles[0], tiles[1], tiles[2], tiles[3]}).c_str()),
                  1);
        ASSERT_EQ(viewer->chunks->size(), 4u);
        // Both layers are chosen before the elevation is in.
        chooseLayer(0);
        chooseLayer(1);
        ASSERT_TRUE(runUntil([this] { return settled(); })) << viewer->loadStatus();
        if (reference.empty())
            reference = synchronousTiles();
        const std::vector<std::string> shown = shownTiles();
        ASSERT_EQ(shown.size(), reference.size());
        for (std::size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], reference[i]) << "tile " << i;
    }
}

// The status line counts what is on its way while the block loads, names a tile that failed,
// and goes once the load is over.
TEST_F(ResponsiveLoading, TheStatusLineShowsProgressAndFailuresAndThenClears)
{
    makeViewer("loading_status", CS_SLAVE, 1);
    // The fifth tile lies outside the sample region: the server has no elevation for it.
    ASSERT_EQ(viewer->loadNewGraph(sceneFile(server->url(), {tiles[0], tiles[1], tiles[2], tiles[3],
                                                             "80:0:0,46:0:0"})
                                       .c_str()),
              1);
    EXPECT_TRUE(viewer->isLoadingTerrain());
    EXPECT_EQ(viewer->loadStatus().rfind("Loading: ", 0), 0u) << viewer->loadStatus();
    EXPECT_NE(viewer->loadStatus().find("0/5 items"), std::string::npos) << viewer->loadStatus();
    chooseLayer(1);
    EXPECT_NE(viewer->loadStatus().find("layer SAT"), std::string::npos) << viewer->loadStatus();

    ASSERT_TRUE(runUntil([this] { return settled(); })) << viewer->loadStatus();
    // Its elevation tile and its texture failed; the line names the last of them.
    const std::string after = viewer->loadStatus();
    EXPECT_EQ(after.rfind("Loaded ", 0), 0u) << after;
    EXPECT_NE(after.find("2 failed, last: " + server->url()), std::string::npos) << after;
    EXPECT_NE(after.find("/80:0:0,46:0:0."), std::string::npos) << after;
    EXPECT_NE(after.find("404"), std::string::npos) << after;
    EXPECT_GT(viewer->getLoadProgress().bytesReceived(), 4 * 301 * 301 * 2);
    // The failed tile is flat, as a synchronous load leaves it.
    EXPECT_EQ(viewer->chunks->back()->getMaxHeight(), 0.0f);

    // The failure stays a few seconds, then the line goes.
    ASSERT_TRUE(runUntil([this] { return viewer->loadStatus().empty(); }, 30));
}

// While the block comes from a slow server, a camera message from the master is shown at once
// and a newer scene replaces the loading one without waiting for it.
TEST_F(ResponsiveLoading, MessagesAreServedWhileTheBlockLoads)
{
    ::setenv("GIS_DATA_SERVER_KBPS", "48", 1);
    testsupport::DataServer slow(region->root());
    ::unsetenv("GIS_DATA_SERVER_KBPS");
    ASSERT_TRUE(slow.running());
    makeViewer("loading_messages", CS_SLAVE, 1);
    ASSERT_EQ(viewer->loadNewGraph(
                  sceneFile(slow.url(), {tiles[0], tiles[1], tiles[2], tiles[3]}).c_str()),
              1);
    ASSERT_TRUE(viewer->isLoadingTerrain());

    unsigned char camera[CAMP_LENGTH];
    const float values[7] = {1000.0f, 2500.0f, 3000.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 7; ++i)
        wire::putF32(camera + 4 * i, values[i]);
    testsupport::sendAll(link.b.get_handle(),
                         testsupport::frame(MSG_CAMP, 255, Bytes(camera, camera + CAMP_LENGTH)));
    ASSERT_TRUE(runUntil([this] {
        return viewer->getCamera()->position.getValue() == SbVec3f(1000.0f, 2500.0f, 3000.0f);
    }));
    EXPECT_TRUE(viewer->isLoadingTerrain()) << "the block was in before the message";

    // A new scene while the old one loads: the old tiles never land in it.
    ASSERT_EQ(viewer->loadNewGraph(sceneFile(server->url(), {tiles[3]}).c_str()), 1);
    ASSERT_TRUE(runUntil([this] { return settled(); }));
    ASSERT_EQ(viewer->chunks->size(), 1u);
    EXPECT_GT(viewer->chunks->front()->getMaxHeight(), 0.0f);
}

// Weather messages that arrive while the block loads wait for its heights (the weather volume
// stands on them), then take effect in the order they came, each with the values it brought.
TEST_F(ResponsiveLoading, WeatherMessagesReceivedWhileTheBlockLoadsTakeEffectOnceItIsIn)
{
    const std::string weather = dir.file("storm.v5d");
    ASSERT_EQ(
        std::system((std::string(GIS_BIN_DIR) + "/mkv5d '" + weather + "' 8 8 3 4 >/dev/null 2>&1")
                        .c_str()),
        0);
    ::setenv("GIS_DATA_SERVER_KBPS", "48", 1);
    testsupport::DataServer slow(region->root());
    ::unsetenv("GIS_DATA_SERVER_KBPS");
    ASSERT_TRUE(slow.running());
    makeViewer("loading_weather", CS_SLAVE, 1);
    ASSERT_EQ(
        viewer->loadNewGraph(sceneFile(slow.url(), {tiles[0], tiles[1], tiles[2], tiles[3]},
                                       "DEF GIS_V5DFile Info { string \"" + weather + "\" }\n")
                                 .c_str()),
        1);
    ASSERT_TRUE(viewer->isLoadingTerrain());

    // The slice of variable 3, then of variable 2; time step 3 at rest; the wind arrows.
    const auto send = [this](unsigned char id, const Bytes &body) {
        testsupport::sendAll(link.b.get_handle(), testsupport::frame(id, 255, body));
    };
    send(MSG_SHOWSLICE, {3});
    send(MSG_SHOWSLICE, {2});
    send(MSG_ANIMATE, {3});
    send(MSG_SHOWWIND, {1});
    ASSERT_TRUE(runUntil([this] { return testsupport::pendingBytes(link.a.get_handle()) == 0; }));
    ASSERT_TRUE(viewer->isLoadingTerrain()) << "the block was in before the messages";
    EXPECT_EQ(viewer->currentVariable, -1);
    EXPECT_EQ(viewer->windShown, 0);

    ASSERT_TRUE(runUntil([this] { return settled(); }));
    ASSERT_EQ(viewer->varCount, 7) << "the weather file opened";
    EXPECT_EQ(viewer->currentVariable, 2);
    EXPECT_EQ(viewer->timeStep, 3);
    EXPECT_EQ(viewer->animating, 0);
    EXPECT_EQ(viewer->windShown, 1);
}

} // namespace
