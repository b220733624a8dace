// Ground objects on real terrain tiles: a sample region served by the project's data server, a
// viewer component of this process in the radar-operator mode, the reports over a socket pair.
#include <gtest/gtest.h>

#include "protocol/SimPayload.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/net/WebNode.h"
#include "viewer/objects/SoStaticObj.h"
#include "viewer/terrain/SoChunk.h"

#include "../../inventor_xt/XtTestSupport.h"
#include "../ViewerFixture.h"
#include "DataServer.h"
#include "SampleRegion.h"
#include "TestSupport.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SoXt::init("ground_objects_tests", "Inventor");
        SoChunk::initClass();
        WebNode::setAppContext(SoXt::getAppContext());
    }
};

const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

const auto &tiles = testsupport::sampleBlockTiles;
// Places inside the block, arc-minutes west and north, and the same as tag text.
struct Place {
    double lon, lat;
    const char *text;
};
const Place places[2] = {{4730, 2660, "78:50:0,44:20:0"}, {4620, 2790, "77:0:0,46:30:0"}};

class GroundObjects : public viewertest::ViewerFixture<> {
protected:
    static void SetUpTestSuite()
    {
        region = new testsupport::SampleRegion("--region 4,2,2,2 --texture 8 --thumb 8");
        server = region->serving() ? &region->server() : nullptr;
    }
    static void TearDownTestSuite() { delete region; }

    void SetUp() override
    {
        ASSERT_EQ(region->status(), 0) << "mksample";
        ASSERT_TRUE(region->serving()) << "lighttpd";
        ::setenv("GIS_CACHE_DIR", dir.path().c_str(), 1);
        ::setenv("GIS_MODE", "radar_operator", 1);
        ::setenv("GIS_SHAPE_DIR", GIS_SHAPES_DIR, 1);
    }

    void TearDown() override
    {
        ViewerFixture::TearDown();
        ::unsetenv("GIS_MODE");
        ::unsetenv("GIS_SHAPE_DIR");
    }

    // The sample region's four tiles; the origin at the block's north-west corner, at height 0.
    void loadTerrain(const std::string &more = "", bool wait = true)
    {
        testsupport::writeFile(dir.file("scene.iv"),
                               testsupport::sampleBlockScene(server->url(),
                                                             {std::begin(tiles), std::end(tiles)},
                                                             false, more));
        makeViewer("ground", CS_SLAVE, 1);
        ASSERT_EQ(viewer->loadNewGraph(("file://" + dir.file("scene.iv")).c_str()), 1);
        ASSERT_EQ(viewer->chunks->size(), 4u);
        if (wait) {
            ASSERT_TRUE(terrainLoaded());
        }
    }

    // Runs the loop until the viewer's terrain is in; false after a generous wait.
    bool terrainLoaded()
    {
        return xttest::runUntil([this] { return !viewer->isLoadingTerrain(); }, 60);
    }

    // Sends one message and lets the viewer handle its input, as the Xt loop would.
    void deliver(unsigned char id, const Bytes &body)
    {
        testsupport::sendAll(link.b.get_handle(), testsupport::frame(id, 255, body));
        SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    }

    // The scene position of a place at the origin's height.
    SbVec3f scenePoint(const Place &p) const
    {
        return SbVec3f(static_cast<float>((4740 - p.lon) * 60 / 3600.0 * 12000), 0,
                       static_cast<float>((2670 - p.lat) * 60 / 3600.0 * 12000));
    }

    // The height of the terrain's top at a place: a probe from far above, before any object
    // stands there.
    float terrainHeight(const Place &p)
    {
        SbVec3f probe = scenePoint(p);
        probe[1] = 1.0e7f;
        EXPECT_EQ(viewer->pointOnSurface(probe), 1);
        return probe[1];
    }

    static testsupport::SampleRegion *region;
    static testsupport::DataServer *server;
};

testsupport::SampleRegion *GroundObjects::region = nullptr;
testsupport::DataServer *GroundObjects::server = nullptr;

// The sample region lies above its north-west corner's height 0: a probe from there downwards
// found nothing and no ground object ever appeared.
TEST_F(GroundObjects, ReportedObjectsStandOnTheTerrain)
{
    loadTerrain();
    const float ground = terrainHeight(places[0]);
    EXPECT_GT(ground, 0.0f);
    deliver(MSG_NGRND, encodeSimPayload(MSG_NGRND, 2, "R1",
                                        std::vector<double>{places[0].lon, places[0].lat}.data()));
    ASSERT_EQ(viewer->staticObjects.count("R1"), 1u);
    const SbVec3f at = viewer->staticObjects["R1"]->position->translation.getValue();
    const SbVec3f expected = scenePoint(places[0]);
    EXPECT_NEAR(at[0], expected[0], 1e-2);
    EXPECT_NEAR(at[2], expected[2], 1e-2);
    EXPECT_NEAR(at[1], ground, 1e-2);

    // A second object at the same place stands on the ground too, not on the first one.
    deliver(MSG_NGRND, encodeSimPayload(MSG_NGRND, 0, "B1",
                                        std::vector<double>{places[0].lon, places[0].lat}.data()));
    ASSERT_EQ(viewer->staticObjects.count("B1"), 1u);
    EXPECT_NEAR(viewer->staticObjects["B1"]->position->translation.getValue()[1], ground, 1e-2);

    // Far outside the tiles (and their aprons) there is no ground: no object.
    deliver(MSG_NGRND, encodeSimPayload(MSG_NGRND, 0, "Out",
                                        std::vector<double>{places[1].lon, places[1].lat}.data()));
    EXPECT_EQ(viewer->staticObjects.count("Out"), 0u);
}

// Reports received while the tiles are still on their way end as if the tiles had been there:
// on the ground, and none where there is no ground.
TEST_F(GroundObjects, ObjectsReportedWhileTheTerrainLoadsEndOnTheGround)
{
    loadTerrain("", false);
    ASSERT_TRUE(viewer->isLoadingTerrain());
    deliver(MSG_NGRND, encodeSimPayload(MSG_NGRND, 2, "R1",
                                        std::vector<double>{places[0].lon, places[0].lat}.data()));
    deliver(MSG_NGRND, encodeSimPayload(MSG_NGRND, 0, "Out",
                                        std::vector<double>{places[1].lon, places[1].lat}.data()));
    ASSERT_TRUE(terrainLoaded());
    EXPECT_EQ(viewer->staticObjects.count("Out"), 0u);
    ASSERT_EQ(viewer->staticObjects.count("R1"), 1u);
    SoStaticObj *r1 = viewer->staticObjects["R1"];
    r1->ref();
    SoGroup *scene = static_cast<SoGroup *>(viewer->getSceneGraph());
    const int index = scene->findChild(r1);
    ASSERT_GE(index, 0);
    scene->removeChild(index);
    const float ground = terrainHeight(places[0]);
    scene->insertChild(r1, index);
    EXPECT_GT(ground, 0.0f);
    EXPECT_NEAR(r1->position->translation.getValue()[1], ground, 1e-2);
    r1->unref();
}

TEST_F(GroundObjects, TaggedObjectsStandOnTheTerrain)
{
    loadTerrain(std::string("DEF GIS_Object Separator { Info { string \"") + places[0].text +
                "\" } Cone {} }\n");
    SoGroup *scene = static_cast<SoGroup *>(viewer->getSceneGraph());
    SoSeparator *object = nullptr;
    for (int i = 0; i < scene->getNumChildren(); ++i)
        if (scene->getChild(i)->getName() == "GIS_Object")
            object = static_cast<SoSeparator *>(scene->getChild(i));
    ASSERT_NE(object, nullptr);
    // The terrain's height there, without the object in the way.
    object->ref();
    const int index = scene->findChild(object);
    scene->removeChild(index);
    const float ground = terrainHeight(places[0]);
    scene->insertChild(object, index);
    object->unref();
    ASSERT_TRUE(object->getChild(0)->isOfType(SoTranslation::getClassTypeId()));
    const SbVec3f at = static_cast<SoTranslation *>(object->getChild(0))->translation.getValue();
    EXPECT_GT(at[1], 0.0f);
    EXPECT_NEAR(at[1], ground, 1e-2);
}

} // namespace
