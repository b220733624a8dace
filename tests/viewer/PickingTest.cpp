// Picking in the viewer component on the X server: a pick on the scene's selection root asks a
// real lighttpd running featurequery about the picked point, and the answers fill the results
// list; slider picks, non-selection roots and failed downloads.
#include <gtest/gtest.h>

#include "viewer/FeatureQuery.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/SoXtDBInfoList.h"
#include "viewer/gis/Area.h"
#include "viewer/net/Cache.h"
#include "viewer/net/WebNode.h"

#include "FeatureServer.h"
#include "TestSupport.h"
#include "ViewerFixture.h"

#include <Inventor/SbTime.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/events/SoMouseButtonEvent.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoSelection.h>

#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// Xt and Inventor are set up once for the whole test program, before any fixture builds a viewer
// widget.
class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SoXt::init("viewer_picking_tests", "Inventor"); }
};

// Registered at namespace scope, so gtest runs the environment's SetUp before the first test;
// gtest owns the object from then on.
const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// The text of a compound string, its line separators as line feeds.
std::string text(XmString s)
{
    // Built once, on the first call: the mapping turns each separator component back into a line
    // feed when a string is unparsed, so multi-line list items and dialog messages can be compared
    // with "\n"-joined text.
    static XmParseMapping separator = [] {
        Arg args[3];
        XtSetArg(args[0], XmNpattern, const_cast<char *>("\n"));
        XtSetArg(args[1], XmNincludeStatus, XmINSERT);
        XtSetArg(args[2], XmNsubstitute, XmStringSeparatorCreate());
        return XmParseMappingCreate(args, 3);
    }();
    XmParseTable table = &separator;
    char *t = static_cast<char *>(
        XmStringUnparse(s, nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, table, 1, XmOUTPUT_ALL));
    // A null result from XmStringUnparse becomes an empty string instead of reaching the
    // std::string constructor.
    std::string out = t != nullptr ? t : "";
    XtFree(t);
    return out;
}

// The title of one error dialog's shell and the text of its message box, as read back by
// errorDialogs().
struct Dialog {
    std::string title;
    std::string message;
};

// 77° 36' W, 43° 9' N, in Rochester, where the picks of these tests land.
const GeoPoint rochester(77 * 3600 + 36 * 60, 43 * 3600 + 9 * 60);

// The same point's answers from the feature table shipped with featurequery.
const std::set<std::string> rochesterLines = {
    "Nearest airport: Greater Rochester International Airport, 4 miles away",
    "Nearest hospital: Strong Memorial Hospital, 2 miles away",
    "No features of type lake around",
    "No features of type military around",
    "Nearest reserve: Mendon Ponds Park, 8 miles away",
    "Nearest school: University of Rochester, 2 miles away",
};

// Each test gets a new viewer and a new download cache in the fixture's own directory, so cached
// answers never reach another test.
class Picking : public viewertest::ViewerFixture<> {
protected:
    void SetUp() override
    {
        cache = std::make_unique<Cache>(dir.path().c_str());
        // Downloads go through this cache; TearDown detaches it before the fixture destroys the
        // unique_ptr that owns it.
        WebNode::setCache(cache.get());
        makeViewer("picking", CS_SLAVE, 1, nullptr, 700, 120);
        viewer->show();
        // The shell is shown and pending events are handled so that the render area has its real
        // window size before clickCentre reads it.
        SoXt::show(shell);
        SoXt::processPendingEvents();
    }

    void TearDown() override
    {
        // The first pick creates the results list behind this pointer; it is deleted and nulled
        // before the base teardown destroys the viewer.
        delete viewer->dbInfoList;
        viewer->dbInfoList = nullptr;
        ViewerFixture::TearDown();
        // Handles the widget destructions that the base teardown has queued.
        SoXt::processPendingEvents();
        WebNode::setCache(nullptr);
        ::unsetenv("GIS_DB_DBURL");
    }

    // Loads a scene whose body is given and looks straight down on the scene origin, which is
    // made the Rochester point (one scene unit per arc-second).
    int load(const std::string &body)
    {
        testsupport::writeFile(dir.file("scene.iv"), "#Inventor V2.1 ascii\n" + body);
        // loadNewGraph returns 1 for every scene loaded in these tests, which the tests assert.
        const int shown = viewer->loadNewGraph(("file://" + dir.file("scene.iv")).c_str());
        // Set after loading, so any tags in the scene are overridden and the scene origin, hit by
        // the centre pixel, stands for Rochester; 3600 units per degree is one unit per
        // arc-second.
        viewer->sceneOriginLon = rochester.longitude;
        viewer->sceneOriginLat = rochester.latitude;
        viewer->lonScale = viewer->latScale = 3600.0;
        viewer->heightScale = 100.0;
        SoCamera *camera = viewer->getCamera();
        if (camera != nullptr) {
            // The camera sits 1000 units above the origin, turned by -90 degrees about x so that
            // it looks along -y, straight down at the ground's top face.
            camera->position.setValue(0, 1000, 0);
            camera->orientation.setValue(SbRotation(SbVec3f(1, 0, 0), -float(M_PI) / 2));
        }
        // Outside viewing mode, clicks go to the scene as picks instead of moving the camera.
        viewer->setViewing(FALSE);
        SoXt::processPendingEvents();
        return shown;
    }

    // A click of the first button in the middle of the render area, as the X events give it.
    void clickCentre()
    {
        const SbVec2s size = viewer->getViewportRegion().getWindowSize();
        SoMouseButtonEvent e;
        e.setButton(SoMouseButtonEvent::BUTTON1);
        e.setPosition(SbVec2s(size[0] / 2, size[1] / 2));
        e.setTime(SbTime::getTimeOfDay());
        // One event object is sent twice: press, then release at the same position and time.
        e.setState(SoButtonEvent::DOWN);
        viewer->processSoEvent(&e);
        e.setState(SoButtonEvent::UP);
        viewer->processSoEvent(&e);
    }

    // Runs the event loop until done() holds; false when a generous safety limit ran out.
    static bool runUntil(const std::function<bool()> &done)
    {
        // 1200 rounds of at most 0.05 s bound the wait to about a minute.
        for (int i = 0; i < 1200 && !done(); ++i)
            SoXt::mainLoopFor(0.05);
        // done() is asked once more, so a condition that turned true in the last round still
        // counts.
        return done();
    }

    std::vector<std::string> items() const
    {
        std::vector<std::string> out;
        // Before the first pick there is no list, and the result is empty.
        if (viewer->dbInfoList == nullptr)
            return out;
        XmStringTable table = nullptr;
        int count = 0;
        XtVaGetValues(viewer->dbInfoList->list, XmNitems, &table, XmNitemCount, &count, nullptr);
        for (int i = 0; i < count; ++i)
            out.push_back(text(table[i]));
        return out;
    }

    // The error dialogs open on the viewer's widgets.
    std::vector<Dialog> errorDialogs() const
    {
        std::vector<Dialog> out;
        // The dialogs are popups of the viewer widget or of one of its ancestors, so every widget
        // up to the top is searched.
        for (Widget w = viewer->getWidget(); w != nullptr; w = XtParent(w)) {
            for (Cardinal i = 0; i < w->core.num_popups; ++i) {
                Widget popup = w->core.popup_list[i];
                Widget box = XtNameToWidget(popup, "errorDialog");
                // XtDestroyWidget only marks a widget until events are handled; dialogs in that
                // state are skipped.
                if (box == nullptr || popup->core.being_destroyed)
                    continue;
                XmString message = nullptr;
                char *title = nullptr;
                XtVaGetValues(box, XmNmessageString, &message, nullptr);
                XtVaGetValues(popup, XmNtitle, &title, nullptr);
                out.push_back({title != nullptr ? title : "", text(message)});
                // Motif hands back a copy of the message string, which is freed here.
                XmStringFree(message);
            }
        }
        return out;
    }

    void closeErrorDialogs()
    {
        // Each popup holding an errorDialog is destroyed; the event processing below completes the
        // destruction.
        for (Widget w = viewer->getWidget(); w != nullptr; w = XtParent(w))
            for (Cardinal i = 0; i < w->core.num_popups; ++i)
                if (XtNameToWidget(w->core.popup_list[i], "errorDialog") != nullptr)
                    XtDestroyWidget(w->core.popup_list[i]);
        SoXt::processPendingEvents();
    }

    std::unique_ptr<Cache> cache;
};

// A Selection root over a slab 100000 units wide whose top face lies at y = 0, right under the
// camera that load places.
const char *const ground = "Selection {\n"
                           "  Separator { Translation { translation 0 -1 0 }\n"
                           "              Cube { width 100000 height 2 depth 100000 } }\n"
                           "}\n";

TEST_F(Picking, PickAsksTheDatabaseAndListsTheNearestFeatures)
{
    testsupport::FeatureServer server;
    ASSERT_TRUE(server.running());
    ::setenv("GIS_DB_DBURL", server.baseURL().c_str(), 1);
    ASSERT_EQ(load(ground), 1);
    // No results list exists before the first click.
    EXPECT_EQ(viewer->dbInfoList, nullptr);

    clickCentre();
    ASSERT_NE(viewer->dbInfoList, nullptr);
    // The list's board is managed at once, before any answer has arrived.
    EXPECT_TRUE(XtIsManaged(viewer->dbInfoList->board));
    // Six answers are expected, one per feature type in rochesterLines; on failure the count is
    // printed.
    ASSERT_TRUE(runUntil([&] { return items().size() >= 6; })) << items().size();
    SoXt::mainLoopFor(0.2); // nothing more arrives
    const std::vector<std::string> got = items();
    // Compared as a set because answers arrive in whatever order the downloads finish; the size
    // check catches a duplicate that the set would hide.
    EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), rochesterLines);
    EXPECT_EQ(got.size(), 6u);
    EXPECT_TRUE(errorDialogs().empty());
}

TEST_F(Picking, NewPickReplacesTheListAndCachedAnswersComeAtOnce)
{
    testsupport::FeatureServer server;
    ASSERT_TRUE(server.running());
    ::setenv("GIS_DB_DBURL", server.baseURL().c_str(), 1);
    ASSERT_EQ(load(ground), 1);
    clickCentre();
    ASSERT_TRUE(runUntil([&] { return items().size() >= 6; }));

    // The same point again: the answers are in the download cache and are listed before the
    // pick returns; the list is a new one.
    XmListDeleteAllItems(viewer->dbInfoList->list);
    const SoXtDBInfoList *first = viewer->dbInfoList;
    clickCentre();
    // The second pick builds a new list instead of reusing the emptied one.
    EXPECT_NE(viewer->dbInfoList, first);
    // Read without running the event loop: the six cached answers are already listed when
    // processSoEvent returns.
    const std::vector<std::string> got = items();
    ASSERT_EQ(got.size(), 6u);
    // Newest first: the last query asked for schools.
    EXPECT_EQ(got[0], "Nearest school: University of Rochester, 2 miles away");
    // The airport was the first query, so its answer ends up last.
    EXPECT_EQ(got[5], "Nearest airport: Greater Rochester International Airport, 4 miles away");
}

TEST_F(Picking, FailedDownloadsShowTheErrorWithTheURL)
{
    // No listener on that port, so each of the six connections fails.
    const int port = testsupport::freeTcpPort(); // nobody listens there
    const std::string base =
        "http://127.0.0.1:" + std::to_string(port) + "/cgi-bin/Webdriver.exe?MIval=gen_query";
    ::setenv("GIS_DB_DBURL", base.c_str(), 1);
    ASSERT_EQ(load(ground), 1);
    clickCentre();
    // One dialog per query, six in all.
    ASSERT_TRUE(runUntil([&] { return errorDialogs().size() >= 6; }));
    const std::vector<Dialog> dialogs = errorDialogs();
    ASSERT_EQ(dialogs.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(dialogs[i].title, "Downloading Error");
        // rfind(prefix, 0) == 0 tests that the message starts with the failure text followed by
        // the base URL.
        EXPECT_EQ(dialogs[i].message.rfind("Unable to connect\n" + base, 0), 0u)
            << dialogs[i].message;
    }
    EXPECT_TRUE(items().empty());
    closeErrorDialogs();
}

TEST_F(Picking, RefusedQueryIsADownloadingError)
{
    // The service refuses a query it does not know (status 400).
    testsupport::FeatureServer server;
    ASSERT_TRUE(server.running());
    // The server is up, but the service does not know MIval=x.
    const std::string base =
        "http://127.0.0.1:" + std::to_string(server.port()) + "/cgi-bin/Webdriver.exe?MIval=x";
    ::setenv("GIS_DB_DBURL", base.c_str(), 1);
    ASSERT_EQ(load(ground), 1);
    clickCentre();
    ASSERT_TRUE(runUntil([&] { return errorDialogs().size() >= 6; }));
    for (const Dialog &d : errorDialogs()) {
        EXPECT_EQ(d.title, "Downloading Error");
        // The pick is appended in signed decimal degrees: 77 + 36/60 = 77.6, negative for west,
        // and 43 + 9/60 = 43.15.
        EXPECT_EQ(d.message.rfind("Downloading failure\n" + base +
                                      "&select_lon=-77.600000"
                                      "&select_lat=43.150000",
                                  0),
                  0u)
            << d.message;
    }
    closeErrorDialogs();
}

TEST_F(Picking, PickOnASliderStartsNoQuery)
{
    ::setenv("GIS_DB_DBURL", "http://127.0.0.1:1/cgi-bin/none?", 1);
    // The click lands on a GIS_Slider separator under the Selection root.
    ASSERT_EQ(load("Selection {\n"
                   "  DEF GIS_Slider Separator { Translation { translation 0 -1 0 }\n"
                   "      Cube { width 100000 height 2 depth 100000 } }\n"
                   "}\n"),
              1);
    clickCentre();
    SoXt::processPendingEvents();
    // Nothing listens on port 1, so a query that had started would have ended in an error dialog;
    // neither a list nor a dialog appears.
    EXPECT_EQ(viewer->dbInfoList, nullptr);
    EXPECT_TRUE(errorDialogs().empty());
}

TEST_F(Picking, SceneWithoutASelectionRootWarnsAndStaysUnpickable)
{
    ::setenv("GIS_DB_DBURL", "http://127.0.0.1:1/cgi-bin/none?", 1);
    // The root is a plain Separator; the warning dialog opens during load, before any click.
    ASSERT_EQ(load("Separator { Separator { Translation { translation 0 -1 0 }\n"
                   "    Cube { width 100000 height 2 depth 100000 } } }\n"),
              1);
    const std::vector<Dialog> dialogs = errorDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    // The title is compared exactly as the viewer spells it.
    EXPECT_EQ(dialogs[0].title, "Picking Initialization Warrning");
    EXPECT_EQ(dialogs[0].message, "Picking not enabled\nSoSelection should be a graph root");
    EXPECT_EQ(viewer->enablePick(), 0);
    closeErrorDialogs();
    clickCentre();
    SoXt::processPendingEvents();
    // With picking off, the click creates no results list.
    EXPECT_EQ(viewer->dbInfoList, nullptr);
}

TEST_F(Picking, FirstAreaContainingThePickedPointReports)
{
    ASSERT_EQ(load(ground), 1);
    // No areas are defined yet, so nothing contains the point.
    EXPECT_EQ(viewer->areaContaining(rochester), nullptr);
    // Rectangle 78° W..77° W, 43°..44° N; a circle of 0.2° around the point; another rectangle
    // around it.
    viewer->areas.push_back(
        new RectArea("far", GeoPoint(80 * 3600, 45 * 3600), GeoPoint(79 * 3600, 44 * 3600)));
    // The radius is given by an edge point 720 arc-seconds east of the centre, which is 0.2
    // degrees.
    viewer->areas.push_back(new CircleArea(
        "circle", rochester, GeoPoint(rochester.longitude + 720, rochester.latitude)));
    viewer->areas.push_back(
        new RectArea("rect", GeoPoint(78 * 3600, 44 * 3600), GeoPoint(77 * 3600, 43 * 3600)));
    // Rochester lies inside both "circle" and "rect"; "circle" was pushed first, and the first
    // containing area in list order is reported.
    Area *found = viewer->areaContaining(rochester);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "circle");
    // 77° 1' W, 43° 1' N is 35' east of Rochester, beyond the 12' radius, but inside the 77..78 W,
    // 43..44 N rectangle.
    found = viewer->areaContaining(GeoPoint(77 * 3600 + 60, 43 * 3600 + 60));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->name, "rect");
    // 76° W lies outside all three areas.
    EXPECT_EQ(viewer->areaContaining(GeoPoint(76 * 3600, 43 * 3600)), nullptr);
}

} // namespace
