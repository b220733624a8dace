// The GIS tags of scenes installed in a viewer component on the X server: origin, bounds and
// scale, terrain tiles and their placement, layers, areas, objects, draggable parts, the weather
// file, malformed tags, and worlds generated for new-area and state messages.
#include <gtest/gtest.h>

#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/SoXtLayerList.h"
#include "viewer/gis/Area.h"
#include "viewer/gis/SceneBuilder.h"
#include "viewer/gis/TagParser.h"
#include "viewer/net/WebNode.h"
#include "viewer/terrain/SoChunk.h"

#include "TestSupport.h"
#include "ViewerFixture.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/nodes/SoInfo.h>
#include <Inventor/nodes/SoRotation.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoTransform.h>
#include <Inventor/nodes/SoTranslation.h>

#include <X11/Shell.h>
#include <Xm/List.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

// A data root where nothing answers: elevation tiles fail at once and tiles stay flat.
const char *const deadRoot = "http://127.0.0.1:1/gis";

class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        SoXt::init("tag_parser_tests", "Inventor");
        // The SoChunk node type is registered before any scene creates tiles.
        SoChunk::initClass();
        // WebNode downloads and timers run on SoXt's application context.
        WebNode::setAppContext(SoXt::getAppContext());
        ::setenv("GIS_SB_ROOT", deadRoot, 1);
        // Initialised after GIS_SB_ROOT points at the dead root; the world test expects dataRoot
        // to equal deadRoot.
        SceneBuilder::init();
    }
};

const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

class Tags : public viewertest::ViewerFixture<> {
protected:
    // Downloads are cached under the fixture's own directory.
    void SetUp() override { ::setenv("GIS_CACHE_DIR", dir.path().c_str(), 1); }

    // By default a slave viewer with id 1.
    void make(ContrStatus mode = CS_SLAVE, unsigned char vid = 1) { makeViewer("tags", mode, vid); }

    // Loads a scene of the given top-level nodes; the tags are interpreted on the way.
    void load(const std::string &body)
    {
        testsupport::writeFile(dir.file("scene.iv"), "#Inventor V2.1 ascii\n" + body);
        // loadNewGraph interprets the tags while loading and returns 1 for every scene in these
        // tests.
        ASSERT_EQ(viewer->loadNewGraph(("file://" + dir.file("scene.iv")).c_str()), 1);
    }

    SoGroup *scene() { return static_cast<SoGroup *>(viewer->getSceneGraph()); }

    // Names of the scene's top-level children (empty for unnamed ones).
    std::vector<std::string> topNames()
    {
        std::vector<std::string> out;
        for (int i = 0; i < scene()->getNumChildren(); ++i)
            out.push_back(scene()->getChild(i)->getName().getString());
        return out;
    }

    std::vector<std::string> layerEntries()
    {
        XmStringTable items = nullptr;
        int count = 0;
        XtVaGetValues(viewer->layerList->list, XmNitems, &items, XmNitemCount, &count, nullptr);
        std::vector<std::string> out;
        for (int i = 0; i < count; ++i) {
            // With no parse table, each entry comes back as a single-line layer name.
            char *text = static_cast<char *>(XmStringUnparse(
                items[i], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
            out.push_back(text != nullptr ? text : "");
            XtFree(text);
        }
        return out;
    }
};

// For example, info("GIS_Root", "x") yields DEF GIS_Root Info { string "x" }.
std::string info(const std::string &name, const std::string &text)
{
    return "DEF " + name + " Info { string \"" + text + "\" }\n";
}

TEST_F(Tags, SceneWithoutTagsIsAnOrdinaryScene)
{
    make();
    // Set before loading to show that a scene without GIS_Root leaves it as it was.
    viewer->dataRoot = "kept";
    load("Separator { Cube {} }\nSeparator { Sphere {} }\n");
    EXPECT_EQ(scene()->getNumChildren(), 2);
    // Parsing the tagless scene again still returns 1.
    EXPECT_EQ(TagParser(*viewer).parse(), 1);
    EXPECT_EQ(viewer->dataRoot, "kept");
    EXPECT_EQ(viewer->boundsGiven, 0);
    EXPECT_TRUE(viewer->chunks->empty());
}

TEST_F(Tags, OriginBoundsScaleAndRootAreReadAndRemoved)
{
    make();
    load("Separator { Cube {} }\n" + info("GIS_Root", "http://data:8080/gis") +
         info("GIS_Origin", "71:0:0,42:30:0 12.9") +
         info("GIS_Bounds", "71:0:0,42:30:0 70:30:0,42:15:0 ") +
         info("GIS_Scale", "12000 11000 5"));
    EXPECT_EQ(viewer->dataRoot, "http://data:8080/gis");
    // Coordinates are degrees:minutes:seconds; 71 * 3600 = 255600 arc-seconds.
    EXPECT_EQ(viewer->sceneOriginLon, 255600);
    // 42 * 3600 + 30 * 60 = 153000.
    EXPECT_EQ(viewer->sceneOriginLat, 153000);
    // The altitude 12.9 is kept as 12.
    EXPECT_EQ(viewer->sceneOriginHeight, 12);
    EXPECT_EQ(viewer->boundsGiven, 1);
    // Bounds are kept in degrees: 71:0:0 gives 71.0, 42:30:0 gives 42.5, 70:30:0 gives 70.5 and
    // 42:15:0 gives 42.25; the trailing space is accepted.
    EXPECT_FLOAT_EQ(viewer->boundLonMax, 71.0f);
    EXPECT_FLOAT_EQ(viewer->boundLatMax, 42.5f);
    EXPECT_FLOAT_EQ(viewer->boundLonMin, 70.5f);
    EXPECT_FLOAT_EQ(viewer->boundLatMin, 42.25f);
    EXPECT_EQ(viewer->lonScale, 12000.0);
    EXPECT_EQ(viewer->latScale, 11000.0);
    EXPECT_EQ(viewer->heightScale, 5.0);
    // All four tag nodes are removed, leaving only the unnamed Separator.
    EXPECT_EQ(topNames(), std::vector<std::string>{""});
}

TEST_F(Tags, SecondSingleTagIsLeftAloneAndFirstWins)
{
    make();
    load(info("GIS_Origin", "1:0:0,2:0:0 0") + info("GIS_Origin", "3:0:0,4:0:0 0"));
    // The first tag gives 1 degree = 3600 arc-seconds.
    EXPECT_EQ(viewer->sceneOriginLon, 3600);
    EXPECT_EQ(viewer->sceneOriginLat, 7200);
    EXPECT_EQ(topNames(), std::vector<std::string>{"GIS_Origin"});
    SoNodeList nodes;
    ASSERT_EQ(SoNode::getByName("GIS_Origin", nodes), 1);
    // A direct call on the tag left in the scene returns 0.
    EXPECT_EQ(TagParser::originTagCB(nodes, viewer), 0);
}

TEST_F(Tags, TerrainTilesArePlacedInTagOrderAndWidenTheBounds)
{
    make();
    // Without bounds the tiles are flat squares and nothing is fetched.
    load(info("GIS_Origin", "71:0:0,42:30:0 100") + info("GIS_Scale", "12000 12000 5") +
         info("GIS_Terrain", "71:0:0,42:30:0 15 0.8 512") +
         info("GIS_Terrain", "70:45:0,42:30:0 15 0.8 512") +
         info("GIS_Terrain", "71:0:0,42:15:0 15 0.8 512") + "Separator { Cube {} }\n");
    ASSERT_EQ(viewer->chunks->size(), 3u);
    EXPECT_EQ((*viewer->chunks)[0]->getCorner(), GeoPoint(255600, 153000));
    // 70:45 is 900 arc-seconds less than 71:00, giving 254700.
    EXPECT_EQ((*viewer->chunks)[1]->getCorner(), GeoPoint(254700, 153000));
    // 42:15 gives 153000 - 900 = 152100.
    EXPECT_EQ((*viewer->chunks)[2]->getCorner(), GeoPoint(255600, 152100));
    // Each tile spans 15 minutes east and south of its corner, so the third reaches 42:00 (latMin
    // 42.0) and the second reaches 70:30 (lonMin 70.5).
    EXPECT_FLOAT_EQ(viewer->boundLonMax, 71.0f);
    EXPECT_FLOAT_EQ(viewer->boundLatMax, 42.5f);
    EXPECT_FLOAT_EQ(viewer->boundLonMin, 70.5f);
    EXPECT_FLOAT_EQ(viewer->boundLatMin, 42.0f);
    EXPECT_EQ(viewer->boundXMin, 600);
    EXPECT_EQ(viewer->boundXMax, 5400);

    // Each tile sits at its corner's offset from the origin, raised by the origin's height.
    const SbVec3f expected[3] = {{0, 5, 0}, {3000, 5, 0}, {0, 5, 3000}};
    for (int i = 0; i < 3; ++i) {
        SoChunk *c = (*viewer->chunks)[i];
        // Tiles come after the Cube, the only child that is not a tag.
        EXPECT_EQ(scene()->findChild(c), 1 + i); // after the Cube, the only other child
        ASSERT_TRUE(c->getChild(0)->isOfType(SoTranslation::getClassTypeId()));
        // The second tile lies 0.25 degrees east: 0.25 * 12000 = 3000 along x; the third lies 0.25
        // degrees south, which gives 3000 along z.
        EXPECT_EQ(static_cast<SoTranslation *>(c->getChild(0))->translation.getValue(),
                  expected[i]);
    }
    // Flat tiles: the floor is their height 0, the ceiling the lowest one allowed.
    EXPECT_EQ(viewer->volumeFloor, 0);
    EXPECT_EQ(viewer->volumeCeiling, 1000);
}

TEST_F(Tags, TextureLayersMakeTheLayerListAndAreChosenByIndex)
{
    make(CS_MASTER);
    load(info("GIS_Root", deadRoot) + info("GIS_Texture", "A,First") +
         info("GIS_Texture", "B,Second") + info("GIS_Texture", "../x,Escapes") +
         "Separator { Cube {} }\n");
    // The "../x" key is dropped and A and B stay in tag order; the list shows the text after each
    // comma.
    EXPECT_EQ(*viewer->layerKeys, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(layerEntries(), (std::vector<std::string>{"First", "Second"}));
    EXPECT_EQ(topNames(), std::vector<std::string>{""});

    XmListCallbackStruct cbs{};
    // Motif list positions count from 1, so item 2 selects layer index 1.
    cbs.item_position = 2;
    viewer->layerList->show();
    SoXtLayerList::selectedCB(viewer->layerList->list, viewer->layerList, &cbs);
    EXPECT_EQ(viewer->currentLayer, 1);

    // A scene whose layer tags are all unreadable keeps the layers.
    load(info("GIS_Texture", ",nothing") + "Separator { Cube {} }\n");
    // The previous layer keys stay in place.
    EXPECT_EQ(*viewer->layerKeys, (std::vector<std::string>{"A", "B"}));
}

TEST_F(Tags, AreasAreAppendedInOrderWithTheirNames)
{
    make();
    load(info("GIS_RectArea", "71:0:0,42:30:0 70:0:0,42:0:0 Park") +
         info("GIS_RectArea", "garbage") + info("GIS_CircleArea", "0:0:0,0:0:0 0:0:30,0:0:40") +
         "Separator { Cube {} }\n");
    // The unreadable rectangle is skipped and the circle after it is still read.
    ASSERT_EQ(viewer->areas.size(), 2u);
    EXPECT_EQ(viewer->areas[0]->name, "Park");
    // Park spans 71..70 W and 42..42:30 N; 253800 is 70.5 W and 152000 is about 42.22 N, so the
    // point is inside; 256000 lies west of 71 degrees (255600).
    EXPECT_TRUE(viewer->areas[0]->IsInside(GeoPoint(253800, 152000)));
    EXPECT_FALSE(viewer->areas[0]->IsInside(GeoPoint(256000, 152000)));
    // Centre 0,0 with an edge point at (30, 40) arc-seconds gives radius 50; (0, 50) lies on the
    // edge and counts as inside, while (36, 37) is sqrt(1296 + 1369), about 51.6, away.
    EXPECT_TRUE(viewer->areas[1]->IsInside(GeoPoint(0, 50)));
    EXPECT_FALSE(viewer->areas[1]->IsInside(GeoPoint(36, 37)));
    EXPECT_EQ(topNames(), std::vector<std::string>{""});

    // The next scene's areas replace them.
    load("Separator { Cube {} }\n");
    // Loading a scene without area tags leaves the list empty.
    EXPECT_TRUE(viewer->areas.empty());
}

TEST_F(Tags, SlidersGetNamedDraggersAndAZeroDirectionEndsThem)
{
    make();
    const std::string slider = "DEF GIS_Slider Separator { Info { string \"0 1 0\" } Transform {} "
                               "Group { Cube {} } }\n";
    // Four sliders; the third has the zero direction.
    load(slider + slider +
         "DEF GIS_Slider Separator { Info { string \"0 0 0\" } Transform {} Group { Cube {} } "
         "}\n" +
         slider);
    std::vector<std::string> names = topNames();
    // The zero direction is removed; the slider after it is left as it was.
    ASSERT_EQ(names.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        SoSeparator *s = static_cast<SoSeparator *>(scene()->getChild(i));
        // A processed slider ends up with these five children in this order.
        ASSERT_EQ(s->getNumChildren(), 5);
        EXPECT_TRUE(s->getChild(0)->isOfType(SoInfo::getClassTypeId()));
        EXPECT_TRUE(s->getChild(1)->isOfType(SoTransform::getClassTypeId()));
        EXPECT_TRUE(s->getChild(2)->isOfType(SoRotation::getClassTypeId()));
        ASSERT_TRUE(s->getChild(3)->isOfType(SoTranslate1Dragger::getClassTypeId()));
        // Draggers are named by processing order: dragger_0, then dragger_1.
        EXPECT_EQ(std::string(s->getChild(3)->getName().getString()),
                  "dragger_" + std::to_string(i));
        EXPECT_TRUE(s->getChild(4)->isOfType(SoTransform::getClassTypeId()));
        // The x axis is turned into the direction (0, 1, 0).
        SbVec3f x;
        // The rotation turns the x axis into the tag's direction (0, 1, 0).
        static_cast<SoRotation *>(s->getChild(2))->rotation.getValue().multVec(SbVec3f(1, 0, 0), x);
        EXPECT_NEAR(x[1], 1.0f, 1e-5f);
        // The connected transform follows the dragger.
        auto *dragger = static_cast<SoTranslate1Dragger *>(s->getChild(3));
        // The transform's translation is connected to the dragger, so it reads back the value that
        // was just set.
        dragger->translation.setValue(4, 0, 0);
        EXPECT_EQ(static_cast<SoTransform *>(s->getChild(4))->translation.getValue(),
                  SbVec3f(4, 0, 0));
    }
    // The slider after the zero one keeps its Info, Transform and Group.
    EXPECT_EQ(static_cast<SoGroup *>(scene()->getChild(2))->getNumChildren(), 3);
}

TEST_F(Tags, ObjectsArePutOnTheSurfaceAndMisshapenOnesRemoved)
{
    make();
    // 3600 units per degree makes one unit per arc-second.
    load(info("GIS_Origin", "71:0:0,42:30:0 0") + info("GIS_Scale", "3600 3600 1") +
         "Separator { Translation { translation 10 -5 0 } Cube { width 10 depth 10 } }\n"
         "DEF GIS_Object Separator { Info { string \"70:59:50,42:30:0\" } Cone {} }\n"
         "DEF GIS_Object Separator { Info { string \"1:0:0,1:0:0\" } Cone {} Cone {} Cone {} }\n"
         "DEF GIS_Object Separator { Info { string \"70:59:58,42:30:0\" } Cone {} }\n");
    // The one of four children is removed, which ends the objects: the last stays as it was.
    ASSERT_EQ(scene()->getNumChildren(), 3);
    // The object at 70:59:50 is 10 arc-seconds east of the origin, so x = 10; a Translation now
    // leads its children and its name is kept.
    SoSeparator *placed = static_cast<SoSeparator *>(scene()->getChild(1));
    ASSERT_TRUE(placed->getChild(0)->isOfType(SoTranslation::getClassTypeId()));
    // Ten seconds east of the origin are ten units; the cube's top lies at y = -4.
    EXPECT_EQ(static_cast<SoTranslation *>(placed->getChild(0))->translation.getValue(),
              SbVec3f(10, -4, 0));
    EXPECT_STREQ(placed->getName().getString(), "GIS_Object");
    // The object after the misshapen one still starts with its Info.
    SoSeparator *last = static_cast<SoSeparator *>(scene()->getChild(2));
    EXPECT_TRUE(last->getChild(0)->isOfType(SoInfo::getClassTypeId()));
}

TEST_F(Tags, WeatherFileIsHandedOverAndForgottenWithTheScene)
{
    make();
    // The name is 606 characters long.
    load(info("GIS_V5DFile", "/data/" + std::string(600, 'w')) + "Separator { Cube {} }\n");
    // Kept only up to 511 characters, the prefix intact.
    EXPECT_EQ(viewer->v5dFileName.size(), 511u);
    EXPECT_EQ(viewer->v5dFileName.substr(0, 6), "/data/");
    load("Separator { Cube {} }\n");
    // The next load clears it.
    EXPECT_TRUE(viewer->v5dFileName.empty());
}

TEST_F(Tags, WeatherFileTagOpensTheFileItNames)
{
    make();
    const std::string path = dir.file("storm.v5d");
    // mkv5d writes a test file; its output is discarded and only the exit status is checked.
    const std::string command =
        std::string(GIS_BIN_DIR) + "/mkv5d '" + path + "' 8 8 3 2 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    load(info("GIS_V5DFile", "file://" + path) + "Separator { Cube {} }\n");
    // The variable, row and column counts are taken from the opened file.
    EXPECT_EQ(viewer->varCount, 7) << "T, U, V, W, P, QR and CLOUD";
    EXPECT_EQ(viewer->rowCount, 8);
    EXPECT_EQ(viewer->columnCount, 8);
}

TEST_F(Tags, MalformedTagsNeverCrashAndChangeNothing)
{
    make();
    const std::vector<std::pair<const char *, std::string>> rows = {
        {"origin without altitude", info("GIS_Origin", "71:0:0,42:30:0")},
        {"origin in words", info("GIS_Origin", "north pole")},
        {"crossed bounds", info("GIS_Bounds", "70:0:0,42:0:0 71:0:0,43:0:0")},
        {"zero scale", info("GIS_Scale", "0 0 0")},
        {"terrain of no size", info("GIS_Terrain", "71:0:0,42:30:0 0 0.8 512")},
        {"huge terrain", info("GIS_Terrain", "71:0:0,42:30:0 99999 0.8 512")},
        {"terrain beyond the earth", info("GIS_Terrain", "999:0:0,42:30:0 15 0.8 512")},
        {"root with a line break", info("GIS_Root", "http://a/\nx")},
        {"tag that is no Info", "DEF GIS_Origin Cube {}\n"},
        {"terrain that is no Info", "DEF GIS_Terrain Separator { Cube {} }\n"},
        {"object that is no separator", "DEF GIS_Object Cube {}\n"},
        {"object without Info", "DEF GIS_Object Separator { Cube {} Cone {} }\n"},
        {"slider with two children", "DEF GIS_Slider Separator { Info {} Transform {} }\n"},
        {"slider without a group",
         "DEF GIS_Slider Separator { Info { string \"1 0 0\" } Transform {} Cube {} }\n"},
        {"slider direction in words",
         "DEF GIS_Slider Separator { Info { string \"up\" } Transform {} Group {} }\n"},
        {"empty weather file", info("GIS_V5DFile", "")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.first);
        // Each row is loaded as a new scene with an ordinary cube, and every check expects the
        // defaults.
        load(row.second + "Separator { Cube {} }\n");
        EXPECT_EQ(viewer->sceneOriginLon, 0);
        EXPECT_EQ(viewer->boundsGiven, 0);
        EXPECT_EQ(viewer->lonScale, 1.0);
        EXPECT_EQ(viewer->heightScale, 1.0);
        EXPECT_TRUE(viewer->chunks->empty());
        EXPECT_TRUE(viewer->dataRoot.empty());
        EXPECT_TRUE(viewer->v5dFileName.empty());
        // No slider dragger was built.
        EXPECT_EQ(SoNode::getByName("dragger_0"), nullptr);
    }
}

TEST_F(Tags, NewAreaMessageBuildsTheWorldFromTheBuildersRoot)
{
    make(CS_SLAVE, 2);
    // 79:30 W, 44:15 N, 30 x 15 minutes: two tiles.
    const Bytes area{0x12, 0xa2, 0x0a, 0x5f, 0x00, 0x1e, 0x00, 0x0f};
    // Message id 3 carries the new area; handle_input is called directly to read it.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(3, 255, area));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_EQ(viewer->sceneKind, SCENE_WORLD);
    // worldArea holds minutes: 79 * 60 + 30 = 4770 and 44 * 60 + 15 = 2655, for an area of 30 by
    // 15 minutes.
    EXPECT_EQ(viewer->worldArea[0], 4770);
    EXPECT_EQ(viewer->worldArea[1], 2655);
    EXPECT_EQ(viewer->worldArea[2], 30);
    EXPECT_EQ(viewer->worldArea[3], 15);
    // The world takes its data root from the builder's root.
    EXPECT_EQ(viewer->dataRoot, deadRoot);
    EXPECT_EQ(*viewer->layerKeys, (std::vector<std::string>{"MAP", "SAT"}));
    ASSERT_EQ(viewer->chunks->size(), 2u);
    // Corners are minutes * 60 arc-seconds; the second tile lies 15 minutes further east, at 4755.
    EXPECT_EQ((*viewer->chunks)[0]->getCorner(), GeoPoint(4770 * 60, 2655 * 60));
    EXPECT_EQ((*viewer->chunks)[1]->getCorner(), GeoPoint(4755 * 60, 2655 * 60));
    EXPECT_EQ(viewer->boundsGiven, 1);
    // The generated root is a Selection, so picking can be enabled on it.
    EXPECT_TRUE(viewer->getSceneGraph()->isOfType(SoSelection::getClassTypeId()));
    // Only the shape hints and the tiles are left of the generated graph.
    EXPECT_EQ(scene()->getNumChildren(), 3);
}

TEST_F(Tags, StateMessageOfAWorldBuildsItAndChoosesTheLayer)
{
    make(CS_SLAVE, 2);
    Bytes state{1, 3, 0x12, 0xa2, 0x0a, 0x5f, 0x00, 0x0f, 0x00, 0x0f};
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(5, 2, state));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_EQ(viewer->sceneKind, SCENE_WORLD);
    EXPECT_EQ(viewer->chunks->size(), 1u);
    // The state message also selects layer index 1.
    EXPECT_EQ(viewer->currentLayer, 1);
}

TEST_F(Tags, StateMessageWithAShortWorldBuildsNothing)
{
    make(CS_SLAVE, 4);
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(5, 4, Bytes{255, 3, 0x12}));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    // The three-byte state is too short to build a world, so the scene kind stays default.
    EXPECT_EQ(viewer->sceneKind, SCENE_DEFAULT);
}

} // namespace
