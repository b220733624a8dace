// Scene generator: the generated graph's nodes, tag names and texts, fog, and the scene dump.
#include "viewer/gis/SceneBuilder.h"

#include "TestSupport.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/nodes/SoEnvironment.h>
#include <Inventor/nodes/SoInfo.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoShapeHints.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using Tag = std::pair<std::string, std::string>; // node name, text

// Converts whole minutes of arc to the seconds GeoPoint uses, at altitude 0; for example
// minutes(4260, 2550) gives (255600, 153000, 0), which prints as 71:0:0,42:30:0.
GeoPoint minutes(int lon, int lat)
{
    return GeoPoint(lon * 60, lat * 60, 0);
}

// The Info tags among the children of group, in order.
std::vector<Tag> tagsOf(SoGroup *group)
{
    std::vector<Tag> tags;
    for (int i = 0; i < group->getNumChildren(); ++i) {
        SoNode *child = group->getChild(i);
        if (child->isOfType(SoInfo::getClassTypeId()))
            tags.emplace_back(child->getName().getString(),
                              static_cast<SoInfo *>(child)->string.getValue().getString());
    }
    return tags;
}

class SceneBuilderTest : public ::testing::Test {
protected:
    // The Inventor database is set up once for the whole suite, before any builder creates nodes.
    static void SetUpTestSuite() { SoDB::init(); }
    void SetUp() override
    {
        ::unsetenv("GIS_FOG");
        // The GIS_Root tag copies this static, so a known value is fixed here for the expected tag
        // texts.
        SceneBuilder::SB_DefaultRoot = "http://127.0.0.1:8080/data";
    }
    // The dump path is static and outlives a test, so it is restored after each test;
    // DumpPathDefault depends on this.
    void TearDown() override { SceneBuilder::setDumpPath(SceneBuilder::defaultDumpPath); }
};

TEST_F(SceneBuilderTest, WorkedExampleAreaOfTheControlCentre)
{
    // The control centre sends 4770, 2655, 45, 30 for its worked example selection.
    SceneBuilder builder(minutes(4770, 2655), 15, 45, 30, 0);
    SoSelection *root = builder.getRoot();
    ASSERT_NE(nullptr, root);
    // The builder holds the only reference to its root.
    EXPECT_EQ(1, root->getRefCount());
    // One shape-hints node, then 12 Info tags: root, origin, bounds, scale, two textures and six
    // terrains.
    ASSERT_EQ(13, root->getNumChildren());
    auto *hints = dynamic_cast<SoShapeHints *>(root->getChild(0));
    ASSERT_NE(nullptr, hints);
    EXPECT_FLOAT_EQ(3.1416f, hints->creaseAngle.getValue());
    const std::vector<Tag> expected = {
        {"GIS_Root", "http://127.0.0.1:8080/data"},
        {"GIS_Origin", "79:30:0,44:15:0 0"},
        {"GIS_Bounds", "79:30:0,44:15:0 78:45:0,43:45:0"},
        {"GIS_Scale", "12000 12000 5"},
        {"GIS_Texture", "MAP,Map (scale 1:250 000)"},
        {"GIS_Texture", "SAT,Satellite Image"},
        {"GIS_Terrain", "79:30:0,44:15:0 15 0.800000 512"},
        {"GIS_Terrain", "79:15:0,44:15:0 15 0.800000 512"},
        {"GIS_Terrain", "79:0:0,44:15:0 15 0.800000 512"},
        {"GIS_Terrain", "79:30:0,44:0:0 15 0.800000 512"},
        {"GIS_Terrain", "79:15:0,44:0:0 15 0.800000 512"},
        {"GIS_Terrain", "79:0:0,44:0:0 15 0.800000 512"},
    };
    EXPECT_EQ(expected, tagsOf(root));
    // The tag parser finds them by name.
    SoNodeList terrains;
    // At least six, because getByName also finds same-named nodes left alive by other builders.
    EXPECT_GE(SoNode::getByName("GIS_Terrain", terrains), 6);
}

struct AreaRow {
    const char *name;
    // Corners in seconds; positive longitudes lie west and negative ones east, as the Greenwich
    // row shows.
    GeoPoint northWest, southEast;
    int tileSize;
    std::vector<Tag> expected;
};

TEST_F(SceneBuilderTest, AreasBetweenTwoCorners)
{
    // In each row the span is the corner difference in minutes, and only whole tiles are placed.
    // For example 4260 - 4240 = 20 minutes east-west holds one 15-minute column, and the other 5
    // minutes get no tile. In the Greenwich row the span is -90 - (-120) = 30 minutes, giving two
    // tiles at -1:-30 and -1:-45. Swapped corners give a negative span, and tile size 0 gives no
    // tiles; in both cases origin and bounds are still written.
    const AreaRow rows[] = {
        {"30 x 15 minutes: two tiles, west first",
         minutes(4260, 2550),
         minutes(4230, 2535),
         15,
         {{"GIS_Origin", "71:0:0,42:30:0 0"},
          {"GIS_Bounds", "71:0:0,42:30:0 70:30:0,42:15:0"},
          {"GIS_Terrain", "71:0:0,42:30:0 15 0.800000 512"},
          {"GIS_Terrain", "70:45:0,42:30:0 15 0.800000 512"}}},
        {"20 minutes east-west: one column, the rest uncovered",
         minutes(4260, 2550),
         minutes(4240, 2535),
         15,
         {{"GIS_Origin", "71:0:0,42:30:0 0"},
          {"GIS_Bounds", "71:0:0,42:30:0 70:40:0,42:15:0"},
          {"GIS_Terrain", "71:0:0,42:30:0 15 0.800000 512"}}},
        {"10-minute tiles off the quarter degrees",
         minutes(4270, 2540),
         minutes(4250, 2530),
         10,
         {{"GIS_Origin", "71:10:0,42:20:0 0"},
          {"GIS_Bounds", "71:10:0,42:20:0 70:50:0,42:10:0"},
          {"GIS_Terrain", "71:10:0,42:20:0 10 0.800000 512"},
          {"GIS_Terrain", "71:0:0,42:20:0 10 0.800000 512"}}},
        {"east of Greenwich, south of the equator",
         minutes(-90, -30),
         minutes(-120, -45),
         15,
         {{"GIS_Origin", "-1:-30:0,0:-30:0 0"},
          {"GIS_Bounds", "-1:-30:0,0:-30:0 -2:0:0,0:-45:0"},
          {"GIS_Terrain", "-1:-30:0,0:-30:0 15 0.800000 512"},
          {"GIS_Terrain", "-1:-45:0,0:-30:0 15 0.800000 512"}}},
        {"altitude kept in the origin",
         GeoPoint(4260 * 60, 2550 * 60, 120),
         minutes(4245, 2535),
         15,
         {{"GIS_Origin", "71:0:0,42:30:0 120"},
          {"GIS_Bounds", "71:0:0,42:30:0 70:45:0,42:15:0"},
          {"GIS_Terrain", "71:0:0,42:30:0 15 0.800000 512"}}},
        {"tile size 0: no terrain",
         minutes(4260, 2550),
         minutes(4230, 2535),
         0,
         {{"GIS_Origin", "71:0:0,42:30:0 0"}, {"GIS_Bounds", "71:0:0,42:30:0 70:30:0,42:15:0"}}},
        {"corners swapped: no terrain",
         minutes(4230, 2535),
         minutes(4260, 2550),
         15,
         {{"GIS_Origin", "70:30:0,42:15:0 0"}, {"GIS_Bounds", "70:30:0,42:15:0 71:0:0,42:30:0"}}},
    };
    for (const AreaRow &row : rows) {
        // The constructor that takes two corners; the trailing 0 means the scene is not dumped to
        // a file.
        SceneBuilder builder(row.northWest, row.southEast, row.tileSize, 0);
        std::vector<Tag> tags;
        for (const Tag &t : tagsOf(builder.getRoot())) {
            // Only the tags that depend on the corners are compared. Root, scale and textures are
            // the same in every row.
            if (t.first == "GIS_Origin" || t.first == "GIS_Bounds" || t.first == "GIS_Terrain")
                tags.push_back(t);
        }
        // The row name is printed on failure, so the row that broke can be told apart inside the
        // loop.
        EXPECT_EQ(row.expected, tags) << row.name;
    }
}

TEST_F(SceneBuilderTest, FogComesFirstWhenAsked)
{
    {
        SceneBuilder builder(minutes(4770, 2655), 15, 15, 15, 0);
        EXPECT_TRUE(builder.getRoot()->getChild(0)->isOfType(SoShapeHints::getClassTypeId()));
    }
    ::setenv("GIS_FOG", "", 1);
    SceneBuilder builder(minutes(4770, 2655), 15, 15, 15, 0);
    ::unsetenv("GIS_FOG");
    auto *fog = dynamic_cast<SoEnvironment *>(builder.getRoot()->getChild(0));
    ASSERT_NE(nullptr, fog);
    EXPECT_EQ(SoEnvironment::FOG, fog->fogType.getValue());
    EXPECT_EQ(6000.0f, fog->fogVisibility.getValue());
    EXPECT_EQ(SbColor(0.3f, 0.4f, 0.6f), fog->fogColor.getValue());
    EXPECT_TRUE(builder.getRoot()->getChild(1)->isOfType(SoShapeHints::getClassTypeId()));
    // Fog, shape hints, the six fixed tags and the one 15-minute tile.
    EXPECT_EQ(1 + 1 + 6 + 1, builder.getRoot()->getNumChildren());
}

TEST_F(SceneBuilderTest, AreasBeyondTheTileLimitGetNoTerrain)
{
    // The largest area a 16-bit new-area message can carry.
    SceneBuilder builder(minutes(4770, 2655), 15, 65535, 65535, 0);
    int terrains = 0;
    for (const Tag &t : tagsOf(builder.getRoot()))
        terrains += t.first == "GIS_Terrain";
    EXPECT_EQ(0, terrains);
    // Shape hints plus the six fixed tags.
    EXPECT_EQ(7, builder.getRoot()->getNumChildren());
    // 32 x 32 tiles are still built.
    SceneBuilder largest(minutes(4770, 2655), 15, 32 * 15, 32 * 15, 0);
    EXPECT_EQ(7 + 1024, largest.getRoot()->getNumChildren());
}

TEST_F(SceneBuilderTest, TerrainTextIgnoresTheLocale)
{
    // The string setlocale returns may be overwritten by the next call, so it is copied into a
    // std::string before the locale changes.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = previous ? previous : "C";
    // If de_DE is not installed the call fails and the test runs in the current locale; the
    // failure message says which locale was used.
    const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Under a comma-decimal locale a locale-aware print would give 0,800000, so the expected text
    // shows that the quality is written with a dot whatever the locale.
    const std::string text = SceneBuilder::terrainText(4260, 2550, 15);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ("71:0:0,42:30:0 15 0.800000 512", text) << (german ? "de_DE" : "current locale");
}

TEST_F(SceneBuilderTest, TakeRootHandsOverTheReference)
{
    SoSelection *root = nullptr;
    {
        SceneBuilder builder(minutes(4770, 2655), 15, 15, 15, 0);
        // After takeRoot the builder gives up its reference, so its destructor at the end of the
        // block must leave the root alive.
        root = builder.takeRoot();
        EXPECT_EQ(nullptr, builder.getRoot());
    }
    // The single reference now belongs to the caller, who must unref it.
    ASSERT_EQ(1, root->getRefCount());
    EXPECT_EQ(8, root->getNumChildren());
    root->unref();
}

std::vector<Tag> tagsOfFile(const std::string &path)
{
    // Returns an empty list when the file cannot be opened or parsed, which then fails the
    // comparison in the caller.
    SoInput in;
    if (!in.openFile(path.c_str()))
        return {};
    SoSeparator *scene = SoDB::readAll(&in);
    if (!scene)
        return {};
    // The separator from readAll starts with no reference; holding one here keeps it alive during
    // the walk, and the unref below frees the whole read scene.
    scene->ref();
    std::vector<Tag> tags;
    // readAll wraps the file's single root (the selection) in a separator.
    SoGroup *top = scene;
    // Only if the lone child is a group is it taken as the written root; otherwise the tags are
    // looked for directly under the separator.
    if (scene->getNumChildren() == 1 && scene->getChild(0)->isOfType(SoGroup::getClassTypeId()))
        top = static_cast<SoGroup *>(scene->getChild(0));
    tags = tagsOf(top);
    scene->unref();
    return tags;
}

TEST_F(SceneBuilderTest, DumpWritesTheSceneAsInventorText)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("SB_scene.iv");
    SceneBuilder::setDumpPath(path);
    // The last argument 1 asks for a dump during construction, so the file exists when the
    // constructor returns.
    SceneBuilder builder(minutes(4770, 2655), minutes(4725, 2625), 15, 1);
    const std::string text = testsupport::readFile(path);
    // The file must begin with the Inventor ASCII header, at offset 0.
    EXPECT_EQ(0u, text.find("#Inventor V2.1 ascii")) << text.substr(0, 40);
    const std::vector<Tag> tags = tagsOfFile(path);
    EXPECT_EQ(tagsOf(builder.getRoot()), tags);
    // The area is 45 by 30 minutes, which gives six terrain tags plus the six fixed ones.
    EXPECT_EQ(12u, tags.size()) << text;
}

TEST_F(SceneBuilderTest, DumpReplacesALinkInsteadOfWritingThroughIt)
{
    testsupport::TempDir dir;
    const std::string victim = dir.file("victim");
    testsupport::writeFile(victim, "precious");
    const std::string path = dir.file("SB_scene.iv");
    // The dump path is made a symbolic link to another file before the builder runs.
    ASSERT_EQ(0, ::symlink(victim.c_str(), path.c_str()));
    SceneBuilder::setDumpPath(path);
    SceneBuilder builder(minutes(4770, 2655), 15, 15, 15, 1);
    // The link target keeps its content, so the dump did not write through the link.
    EXPECT_EQ("precious", testsupport::readFile(victim));
    struct stat st {};
    // lstat looks at the link itself, so a regular file here means the link was replaced.
    ASSERT_EQ(0, ::lstat(path.c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // A 15-by-15 area gives six fixed tags plus one terrain.
    EXPECT_EQ(7u, tagsOfFile(path).size());
}

TEST_F(SceneBuilderTest, UnwritableDumpLeavesTheSceneBuilt)
{
    testsupport::TempDir dir;
    // The parent directories do not exist, so the dump during construction fails.
    SceneBuilder::setDumpPath(dir.file("missing/dir/SB_scene.iv"));
    SceneBuilder builder(minutes(4770, 2655), 15, 15, 15, 1);
    // A failed dump does not stop the build: shape hints, six tags and one terrain are all
    // present.
    EXPECT_EQ(8, builder.getRoot()->getNumChildren());
    // writeScene returns 1 when the file cannot be written and 0 when it can.
    EXPECT_EQ(1, builder.writeScene(dir.file("missing/dir/SB_scene.iv")));
    EXPECT_EQ(0, builder.writeScene(dir.file("ok.iv")));
}

TEST_F(SceneBuilderTest, DumpPathDefault)
{
    // This holds only because TearDown restores the default after the tests that change it.
    EXPECT_EQ("/tmp/SB_scene.iv", SceneBuilder::getDumpPath());
}

// No fixture is used here, so GIS_SB_ROOT stays set for the rest of the process.
TEST(SceneBuilderInit, ReadsTheRootFromTheEnvironment)
{
    ::setenv("GIS_SB_ROOT", "http://server/root", 1);
    // init copies the variable into the static SB_DefaultRoot.
    SceneBuilder::init();
    EXPECT_EQ("http://server/root", SceneBuilder::SB_DefaultRoot);
}

TEST(SceneBuilderInit, MissingRootEndsTheProcess)
{
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    ::unsetenv("GIS_SB_ROOT");
    // The threadsafe style re-runs the test binary for the child, so the exit does not end the
    // test run. The exact message must appear on stderr and the exit code must be 1.
    EXPECT_EXIT(SceneBuilder::init(), ::testing::ExitedWithCode(1), "^Cannot find GIS_SB_ROOT\n$");
}

} // namespace

namespace {

TEST(SceneBuilderLimits, ExtremeExtentsStayDefined)
{
    // This test is outside the fixture, so it sets up the Inventor database itself.
    SoDB::init();
    // Every extent equals the tile size, so one tile fits: seven fixed children plus one terrain.
    SceneBuilder wide(GeoPoint(-2147483647, 2147483647, 0), 2147483647, 2147483647, 2147483647, 0);
    EXPECT_EQ(7 + 1, wide.getRoot()->getNumChildren());
    // The corner difference, 2147483647 - (-2147483647), does not fit an int. The test expects
    // only the seven fixed children and no terrain tile.
    SceneBuilder corners(GeoPoint(2147483647, 2147483647, 0), GeoPoint(-2147483647, -2147483647, 0),
                         15, 0);
    EXPECT_EQ(7, corners.getRoot()->getNumChildren());
}

} // namespace
