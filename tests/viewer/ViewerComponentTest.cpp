// The viewer component in this process, on a real X server: scene installation, bounds, layers,
// clamping, the environment settings and the dialogs' callbacks.
#include <gtest/gtest.h>

#include "protocol/msgCAMP.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/dialogs/SoXtDBInfoList.h"
#include "viewer/dialogs/SoXtLayerList.h"
#include "viewer/dialogs/SoXtOLDialog.h"
#include "viewer/gis/Area.h"

#include "TestSupport.h"
#include "ViewerFixture.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/nodes/SoCamera.h>
#include <Inventor/nodes/SoCube.h>
#include <Inventor/nodes/SoGroup.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoWWWInline.h>

#include <X11/Shell.h>
#include <Xm/List.h>
#include <Xm/SelectioB.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using testsupport::Bytes;

// SoXt::init runs once, before the first test, because gtest sets up global environments before
// running any test; every viewer built here depends on it.
class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SoXt::init("viewer_component_tests", "Inventor"); }
};

// Registering from a namespace-scope initialiser puts the environment in place before the tests
// run; gtest takes ownership of it.
const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Opens the protected operations to the tests.
class TestViewer : public SoXtWebViewer {
public:
    using SoXtWebViewer::SoXtWebViewer;
    // redraw and openViewerHelpCard are protected in SoXtWebViewer; these wrappers let the tests
    // call them.
    void callRedraw() { redraw(); }
    void callHelpCard() { openViewerHelpCard(); }
};

// Each test builds one viewer through make; vid is the viewer's id, which the addressed frames
// below are matched against.
class Component : public viewertest::ViewerFixture<TestViewer> {
protected:
    void make(ContrStatus mode, unsigned char vid = 1) { makeViewer("component", mode, vid); }

    // Every call overwrites the same scene.iv, with the Inventor ASCII header prepended, and
    // returns its file: URL, so a later load in the same test sees the new body.
    std::string writeScene(const std::string &body)
    {
        testsupport::writeFile(dir.file("scene.iv"), "#Inventor V2.1 ascii\n" + body);
        return "file://" + dir.file("scene.iv");
    }
};

TEST_F(Component, InitialState)
{
    make(CS_MASTER);
    EXPECT_EQ(viewer->synchMode, 1);
    EXPECT_EQ(viewer->sceneKind, SCENE_DEFAULT);
    EXPECT_EQ(viewer->currentLayer, 255);
    EXPECT_EQ(viewer->localChange, 1);
    EXPECT_EQ(viewer->boundsGiven, 0);
    ASSERT_NE(viewer->layerKeys, nullptr);
    EXPECT_EQ(*viewer->layerKeys, std::vector<std::string>{"none"});
    EXPECT_STREQ(viewer->getTitle(), "GIS Master Browser");
    EXPECT_TRUE(viewer->isViewing());
    EXPECT_NE(XtNameToWidget(viewer->getAppPushButtonParent(), "L"), nullptr);
    EXPECT_EQ(XtNameToWidget(viewer->getAppPushButtonParent(), "S"), nullptr);
}

TEST_F(Component, SlaveHasOnlyTheSynchronisationButton)
{
    make(CS_SLAVE);
    EXPECT_STREQ(viewer->getTitle(), "GIS Slave Browser");
    // While following, a slave is not in viewing mode, so the user cannot move its camera.
    EXPECT_FALSE(viewer->isViewing());
    EXPECT_EQ(XtNameToWidget(viewer->getAppPushButtonParent(), "L"), nullptr);
    EXPECT_NE(XtNameToWidget(viewer->getAppPushButtonParent(), "S"), nullptr);
    EXPECT_EQ(viewer->variableNames, nullptr);

    // "S" switches following off (the user may move the camera) and back on with a request.
    SoXtWebViewer::toggleSynchModeCB(nullptr, viewer, nullptr);
    EXPECT_EQ(viewer->synchMode, 0);
    EXPECT_TRUE(viewer->isViewing());
    EXPECT_TRUE(sent().empty());
    SoXtWebViewer::toggleSynchModeCB(nullptr, viewer, nullptr);
    EXPECT_EQ(viewer->synchMode, 1);
    EXPECT_FALSE(viewer->isViewing());
    const auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, 6);
    EXPECT_EQ(out[0].second, Bytes{1});
}

TEST_F(Component, ClippingSettingNeedsTwoNumbers)
{
    ::setenv("GIS_CLIPPING", "2.5,9000", 1);
    // GIS_CLIPPING is read when the viewer is built, so it can be removed right after make.
    make(CS_SLAVE);
    ::unsetenv("GIS_CLIPPING");
    EXPECT_FALSE(viewer->isAutoClipping());
    EXPECT_FLOAT_EQ(viewer->nearDistance, 2.5f);
    EXPECT_FLOAT_EQ(viewer->farDistance, 9000.0f);
    // The fixed distances are applied to the camera of a newly loaded scene too.
    ASSERT_EQ(viewer->loadNewGraph(writeScene("Separator { Cube {} }").c_str()), 1);
    ASSERT_NE(viewer->getCamera(), nullptr);
    EXPECT_FLOAT_EQ(viewer->getCamera()->nearDistance.getValue(), 2.5f);
    EXPECT_FLOAT_EQ(viewer->getCamera()->farDistance.getValue(), 9000.0f);
}

TEST_F(Component, SingleClippingNumberLeavesAutomaticClipping)
{
    ::setenv("GIS_CLIPPING", "2.5", 1);
    make(CS_SLAVE);
    ::unsetenv("GIS_CLIPPING");
    EXPECT_TRUE(viewer->isAutoClipping());
}

TEST_F(Component, TileBoundsAndCameraLimits)
{
    make(CS_SLAVE);
    // After cleanupBounds the longitude and latitude bounds are inverted (max -1e30, min 1e30) so
    // the first tile sets both ends, while x is wide open.
    viewer->cleanupBounds();
    EXPECT_EQ(viewer->boundXMin, -1000000);
    EXPECT_EQ(viewer->volumeCeiling, -1000000);
    EXPECT_EQ(viewer->volumeFloor, 1000000);
    EXPECT_FLOAT_EQ(viewer->boundLonMax, -1.0e30f);
    EXPECT_FLOAT_EQ(viewer->boundLonMin, 1.0e30f);

    // Origin in arc-seconds (77° W, 43° N); scales in scene units per degree.
    viewer->sceneOriginLon = 77 * 3600;
    viewer->sceneOriginLat = 43 * 3600;
    viewer->lonScale = 1000;
    viewer->latScale = 2000;
    // 76° 30' W, 43° N, 30 minutes.
    viewer->recalculateBounds(GeoPoint(76 * 3600 + 1800, 43 * 3600), 30);
    // The given point is the tile's maximum corner: the tile runs 30 minutes towards smaller
    // longitude and latitude.
    EXPECT_FLOAT_EQ(viewer->boundLonMax, 76.5f);
    EXPECT_FLOAT_EQ(viewer->boundLatMax, 43.0f);
    EXPECT_FLOAT_EQ(viewer->boundLonMin, 76.0f);
    EXPECT_FLOAT_EQ(viewer->boundLatMin, 42.5f);
    EXPECT_EQ(viewer->boundXMin, 550); // (77 - 76.5 + 0.05) × 1000
    EXPECT_EQ(viewer->boundXMax, 950); // (77 - 76 - 0.05) × 1000
    EXPECT_EQ(viewer->boundZMin, 100); // (43 - 43 + 0.05) × 2000
    EXPECT_EQ(viewer->boundZMax, 900); // (43 - 42.5 - 0.05) × 2000

    // A second tile further west and north widens the bounds.
    viewer->recalculateBounds(GeoPoint(77 * 3600, 43 * 3600 + 1800), 30);
    EXPECT_FLOAT_EQ(viewer->boundLonMax, 77.0f);
    EXPECT_FLOAT_EQ(viewer->boundLatMax, 43.5f);
    EXPECT_FLOAT_EQ(viewer->boundLonMin, 76.0f);
    EXPECT_FLOAT_EQ(viewer->boundLatMin, 42.5f);
    // (77 - 77 + 0.05) × 1000
    EXPECT_EQ(viewer->boundXMin, 50);
    // (43 - 43.5 + 0.05) × 2000
    EXPECT_EQ(viewer->boundZMin, -900);
}

TEST_F(Component, RedrawClampsTheCameraIntoTheLimits)
{
    make(CS_SLAVE);
    viewer->boundXMin = -10;
    viewer->boundXMax = 10;
    viewer->volumeFloor = 250;
    viewer->volumeCeiling = 1000;
    viewer->boundZMin = 0;
    viewer->boundZMax = 5;
    viewer->boundsGiven = 1;
    ASSERT_NE(viewer->getCamera(), nullptr);
    // Outside on every axis: x below boundXMin, y below the floor, z above boundZMax.
    viewer->getCamera()->position.setValue(-50, 3, 7);
    // A received message makes the viewer redraw once.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(30, 1, {}));
    // handle_input is the Xt input callback, called directly with the viewer as client data.
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    // Each coordinate moved to its nearest limit: x to -10, y up to the floor 250, z to 5.
    EXPECT_EQ(viewer->getCamera()->position.getValue(), SbVec3f(-10, 250, 5));
    EXPECT_TRUE(sent().empty()); // a slave never announces its camera
}

TEST_F(Component, UpperLimitWinsWhenLimitsCross)
{
    make(CS_SLAVE);
    viewer->cleanupBounds(); // floor 1000000 above ceiling -1000000; x and z wide open
    viewer->boundsGiven = 1;
    viewer->getCamera()->position.setValue(0, 0, 0);
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(30, 1, {}));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    // y ends at the ceiling, so the upper limit is applied after the lower one.
    EXPECT_EQ(viewer->getCamera()->position.getValue(), SbVec3f(0, -1000000, 0));
}

TEST_F(Component, FailedLoadKeepsURLKindAndScene)
{
    make(CS_MASTER);
    const std::string url = writeScene("Separator { Cube {} }");
    // A good load first, so there is a URL, kind and scene for the failures to keep.
    ASSERT_EQ(viewer->loadNewGraph(url.c_str()), 1);
    EXPECT_EQ(viewer->sceneKind, SCENE_URL);
    SoNode *scene = viewer->getSceneGraph();

    const std::string missing = "file://" + dir.file("missing.iv");
    EXPECT_EQ(viewer->loadNewGraph(missing.c_str()), 0);
    testsupport::writeFile(dir.file("bad.iv"), "this is not a scene");
    EXPECT_EQ(viewer->loadNewGraph(("file://" + dir.file("bad.iv")).c_str()), 0);
    // An upper-case "FILE:" URL also fails to load.
    EXPECT_EQ(viewer->loadNewGraph("FILE:///whatever.iv"), 0);
    EXPECT_STREQ(viewer->currentURL.getString(), url.c_str());
    EXPECT_EQ(viewer->sceneKind, SCENE_URL);
    EXPECT_EQ(viewer->getSceneGraph(), scene);

    // A master announced every URL it tried, before loading it.
    std::vector<std::string> announced;
    // Message 1 carries the URL's bytes as its payload, with no terminating NUL.
    for (const auto &m : sentWithoutCameras())
        if (m.first == 1)
            announced.emplace_back(m.second.begin(), m.second.end());
    EXPECT_EQ(announced, (std::vector<std::string>{url, missing, "file://" + dir.file("bad.iv"),
                                                   "FILE:///whatever.iv"}));
}

TEST_F(Component, SlaveNeverAnnouncesItsLoads)
{
    make(CS_SLAVE);
    ASSERT_EQ(viewer->loadNewGraph(writeScene("Separator { Cube {} }").c_str()), 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Component, NewGraphIsRefusedWhenTheRootIsNoSeparator)
{
    make(CS_SLAVE);
    SoGroup *group = new SoGroup;
    group->ref();
    // The scene root is replaced by a plain SoGroup, the case setNewGraph refuses.
    viewer->setSceneGraph(group);
    root->unref();
    SoSeparator *scene = new SoSeparator;
    scene->ref();
    EXPECT_EQ(viewer->setNewGraph(scene), 0);
    EXPECT_EQ(viewer->getSceneGraph(), group);
    scene->unref();
}

TEST_F(Component, NewGraphClearsTheOldScenesState)
{
    make(CS_SLAVE);
    // Every piece of per-scene state is set to a non-initial value before loading.
    viewer->boundsGiven = 1;
    viewer->varCount = 3;
    viewer->animating = 1;
    viewer->currentLayer = 1;
    viewer->areas.push_back(new RectArea("a", GeoPoint(2, 2), GeoPoint(1, 1)));
    ASSERT_EQ(viewer->loadNewGraph(writeScene("Separator { Cube {} }").c_str()), 1);
    EXPECT_EQ(viewer->boundsGiven, 0);
    EXPECT_EQ(viewer->varCount, 0);
    EXPECT_EQ(viewer->animating, 0);
    EXPECT_TRUE(viewer->areas.empty());
    // volumeFloor is back at the cleanupBounds value, so loading resets the bounds.
    EXPECT_EQ(viewer->volumeFloor, 1000000);
    EXPECT_EQ(viewer->currentLayer, 1); // not reset by a new scene
}

TEST_F(Component, PointOnSurface)
{
    make(CS_SLAVE);
    ASSERT_EQ(viewer->loadNewGraph(writeScene("Separator { Cube {} }").c_str()), 1);
    // A default Cube spans -1 to 1 on each axis, so a point above it drops to y = 1 and keeps its
    // x and z.
    SbVec3f above(0.25f, 10, -0.5f);
    EXPECT_EQ(viewer->pointOnSurface(above), 1);
    EXPECT_EQ(above, SbVec3f(0.25f, 1, -0.5f));
    SbVec3f below(0, -5, 0);
    // Nothing lies below this point: 0 is returned and the point is left as it was.
    EXPECT_EQ(viewer->pointOnSurface(below), 0);
    EXPECT_EQ(below, SbVec3f(0, -5, 0));

    // Between two surfaces the point lands on the lower one.
    ASSERT_EQ(
        viewer->loadNewGraph(
            writeScene("Separator { Cube {} Translation { translation 0 10 0 } Cube {} }").c_str()),
        1);
    // The upper cube spans y 9 to 11; the point at y 5 lies between the two cubes.
    SbVec3f between(0, 5, 0);
    EXPECT_EQ(viewer->pointOnSurface(between), 1);
    EXPECT_EQ(between, SbVec3f(0, 1, 0));
}

TEST_F(Component, LayerSwitchingAndItsAnnouncement)
{
    make(CS_MASTER, 4);
    *viewer->layerKeys = {"none", "MAP", "SAT"};
    // Discards what building the viewer sent.
    sent();
    // With three keys the valid layers are 0 to 2; 5 and -1 are ignored and not announced.
    viewer->switchLayerTo(5);
    viewer->switchLayerTo(-1);
    EXPECT_EQ(viewer->currentLayer, 255);
    EXPECT_TRUE(sentWithoutCameras().empty());

    // Choosing the third entry of the layer list switches to layer 2.
    XmListCallbackStruct cbs{};
    // Motif list positions count from 1, so position 3 is layer 2.
    cbs.item_position = 3;
    viewer->layerList->show();
    SoXtLayerList::selectedCB(viewer->layerList->list, viewer->layerList, &cbs);
    EXPECT_EQ(viewer->currentLayer, 2);
    // The list hides itself after a choice.
    EXPECT_FALSE(XtIsManaged(viewer->layerList->board));
    const auto out = sentWithoutCameras();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, 2);
    EXPECT_EQ(out[0].second, Bytes{2});

    // A received layer change is not announced again.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(2, 4, {1}));
    // The frame is addressed to viewer 4 and sets layer 1.
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_EQ(viewer->currentLayer, 1);
    EXPECT_TRUE(sentWithoutCameras().empty());
}

// Presses "Open" in the open-location dialog with the given text typed.
void openLocation(SoXtWebViewer *viewer, const char *typed)
{
    // The XmString is freed as soon as the callback returns, so the dialog's handler must copy
    // anything it keeps.
    XmSelectionBoxCallbackStruct cbs{};
    cbs.reason = XmCR_OK;
    cbs.value = XmStringCreateLocalized(const_cast<char *>(typed));
    SoXtOLDialog::OpenLocationCB(nullptr, viewer, &cbs);
    XmStringFree(cbs.value);
}

TEST_F(Component, OpenLocationAddsTheSchemeWhenMissing)
{
    make(CS_MASTER);
    sent();
    const char *typed[] = {"host/scene.wrl", "http://host/a.wrl", "file:/local.iv", ""};
    for (const char *t : typed)
        openLocation(viewer, t);
    std::vector<std::string> announced;
    for (const auto &m : sentWithoutCameras())
        if (m.first == 1)
            announced.emplace_back(m.second.begin(), m.second.end());
    EXPECT_EQ(announced, (std::vector<std::string>{"http://host/scene.wrl", "http://host/a.wrl",
                                                   "file:/local.iv"}));
}

TEST_F(Component, StateMessageIsAppliedOnlyOnce)
{
    make(CS_SLAVE, 2);
    const std::string url = writeScene("Separator { Cube {} }");
    *viewer->layerKeys = {"none", "MAP"};
    // State payload as these tests build it: layer, scene kind, URL and a NUL; here layer 1 with a
    // URL scene.
    Bytes state{1, 1};
    state.insert(state.end(), url.begin(), url.end());
    state.push_back(0);
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(5, 2, state));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_STREQ(viewer->currentURL.getString(), url.c_str());
    EXPECT_EQ(viewer->currentLayer, 1);
    EXPECT_EQ(viewer->sceneKind, SCENE_URL);

    // A second state message addressed to the same viewer changes nothing.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(5, 2, Bytes{0, 0}));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_EQ(viewer->currentLayer, 1);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Component, StateMessageWithoutTerminatorIsReadWithinItsPayload)
{
    make(CS_SLAVE, 2);
    const std::string url = writeScene("Separator { Cube {} }");
    // Layer 255 with no terminating NUL: the URL runs to the end of the payload.
    Bytes state{255, 1};
    state.insert(state.end(), url.begin(), url.end()); // no NUL
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(5, 2, state));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_STREQ(viewer->currentURL.getString(), url.c_str());
    EXPECT_EQ(viewer->currentLayer, 255);
}

TEST_F(Component, MasterAnnouncesEachOwnRedrawAndNoReceivedOne)
{
    make(CS_MASTER, 2);
    sent();
    viewer->getCamera()->position.setValue(1, 2, 3);
    static_cast<TestViewer *>(viewer)->callRedraw();
    auto out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, MSG_CAMP);
    EXPECT_EQ(out[0].second.size(), 28u);
    EXPECT_EQ(out[0].second[0], 0x3f); // x = 1.0f

    // The redraw that follows received messages is not the master's own change.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(30, 2, {}));
    // After the received input is handled, localChange is 1 again and auto-redraw is on, so the
    // next own redraw will be announced.
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(viewer->localChange, 1);
    EXPECT_TRUE(viewer->isAutoRedraw());
}

TEST_F(Component, LayerListSitsLeftOfTheViewerAndInfoListBelow)
{
    make(CS_MASTER);
    Widget top = viewer->getParentWidget();
    // Off the corner where other tests' windows are.
    XtVaSetValues(top, XmNx, 1100, XmNy, 0, XmNwidth, 400, XmNheight, 300, nullptr);
    Position x = 0, y = 0;

    // Showing a dialog maps it, and its map callback places it.
    SoXtLayerList *layers = viewer->layerList;
    layers->show();
    Widget layerShell = XtParent(layers->board);
    Dimension layerWidth = 0;
    XtVaGetValues(layerShell, XmNwidth, &layerWidth, XmNx, &x, XmNy, &y, nullptr);
    EXPECT_GT(layerWidth, 0);
    // The list's right edge sits 15 pixels left of the viewer's x: with a 200-pixel-wide list, x =
    // 1100 - 200 - 15 = 885.
    EXPECT_EQ(x, 1100 - layerWidth - 15);
    EXPECT_EQ(y, 0);
    layers->hide();

    // Built directly with two entries, which become the list's items.
    SoXtDBInfoList info({"Airport: A 1.2 miles", "School: B 0.4 miles"}, viewer, top, nullptr,
                        TRUE);
    int count = 0;
    XtVaGetValues(info.list, XmNitemCount, &count, nullptr);
    EXPECT_EQ(count, 2);
    info.show();
    XtVaGetValues(XtParent(info.board), XmNx, &x, XmNy, &y, nullptr);
    EXPECT_EQ(x, 1100);
    // Same x as the viewer, 40 pixels below its bottom edge at 300.
    EXPECT_EQ(y, 300 + 40);
    info.hide();
}

TEST_F(Component, HelpButtonOpensTheLocationDialogOnlyOnAMaster)
{
    make(CS_MASTER);
    // Closed until the help button is used.
    EXPECT_FALSE(XtIsManaged(viewer->openLocationDialog->dialog));
    static_cast<TestViewer *>(viewer)->callHelpCard();
    EXPECT_TRUE(XtIsManaged(viewer->openLocationDialog->dialog));
}

TEST_F(Component, HelpButtonOfASlaveShowsAnError)
{
    make(CS_SLAVE);
    // A slave leaves the dialog closed.
    static_cast<TestViewer *>(viewer)->callHelpCard();
    EXPECT_FALSE(XtIsManaged(viewer->openLocationDialog->dialog));
}

TEST_F(Component, StereoAndRadarOperatorSettings)
{
    ::setenv("GIS_STEREO", "2", 1);
    ::setenv("GIS_MODE", "radar_operator", 1);
    // GIS_STEREO and GIS_MODE are read when the viewer is built, so both are unset right after.
    make(CS_MASTER);
    ::unsetenv("GIS_STEREO");
    ::unsetenv("GIS_MODE");
    EXPECT_TRUE(viewer->isStereoViewing());
    EXPECT_TRUE(viewer->radarOperatorMode);
    // The stereo offset with GIS_STEREO set to 2, compared below with a viewer built without
    // stereo.
    const float doubled = viewer->getStereoOffset();

    ::setenv("GIS_STEREO", "x", 1);
    ::setenv("GIS_MODE", "RADAR", 1);
    // A second viewer on the same link, id 2, built directly so that it reads the changed
    // settings: a non-numeric GIS_STEREO and a mode other than "radar_operator" leave both
    // settings off.
    SoXtWebViewer *plain = new SoXtWebViewer(link.a, 2, CS_SLAVE, shell, "plain", FALSE,
                                             SoXtFullViewer::BUILD_ALL, SoXtViewer::BROWSER);
    ::unsetenv("GIS_STEREO");
    ::unsetenv("GIS_MODE");
    EXPECT_FALSE(plain->isStereoViewing());
    EXPECT_FALSE(plain->radarOperatorMode);
    // GIS_STEREO 2 doubles the default offset.
    EXPECT_FLOAT_EQ(doubled, 2 * plain->getStereoOffset());
    delete plain;
}

// The inline node of the scene shown.
SoWWWInline *inlineOf(SoNode *root)
{
    // Finds the first SoWWWInline under root; null if there is none.
    SoSearchAction search;
    search.setType(SoWWWInline::getClassTypeId());
    search.apply(root);
    return search.getPath() != nullptr ? static_cast<SoWWWInline *>(search.getPath()->getTail())
                                       : nullptr;
}

TEST_F(Component, InlineScenesAreFetchedRelativeToTheScene)
{
    make(CS_SLAVE);
    testsupport::writeFile(dir.file("inner.iv"), "#Inventor V2.1 ascii\nSeparator { Cube {} }\n");
    ASSERT_EQ(
        viewer->loadNewGraph(writeScene("Separator { WWWInline { name \"inner.iv\" } }").c_str()),
        1);
    SoWWWInline *node = inlineOf(viewer->getSceneGraph());
    ASSERT_NE(node, nullptr);
    // The fetch callback is called directly with the inline's own name; inner.iv sits beside
    // scene.iv, so the relative name resolves to it.
    SoXtWebViewer::fetchInlineCB(node->name.getValue(), viewer, node);
    ASSERT_NE(node->getChildData(), nullptr);
    EXPECT_TRUE(node->getChildData()->isOfType(SoSeparator::getClassTypeId()));

    ASSERT_EQ(
        viewer->loadNewGraph(writeScene("Separator { WWWInline { name \"absent.iv\" } }").c_str()),
        1);
    node = inlineOf(viewer->getSceneGraph());
    ASSERT_NE(node, nullptr);
    // absent.iv does not exist, and the inline is left without child data.
    SoXtWebViewer::fetchInlineCB(node->name.getValue(), viewer, node);
    EXPECT_EQ(node->getChildData(), nullptr);
}

TEST_F(Component, DraggerMovesAreAnnouncedByMastersOnly)
{
    make(CS_MASTER);
    ASSERT_EQ(viewer->loadNewGraph(writeScene("Separator { DEF dragger_3 Translate1Dragger {} "
                                              "DEF handle Translate1Dragger {} }")
                                       .c_str()),
              1);
    sent();
    // Two translate draggers; only one has a name of the form dragger_<number>.
    auto *named = static_cast<SoTranslate1Dragger *>(SoNode::getByName("dragger_3"));
    auto *other = static_cast<SoTranslate1Dragger *>(SoNode::getByName("handle"));
    ASSERT_NE(named, nullptr);
    ASSERT_NE(other, nullptr);
    named->translation.setValue(2.5f, 0, 0);
    // The number after "dragger_" leads the payload of message 7; the other dragger's move sends
    // nothing.
    SoXtWebViewer::draggerMovedCB(viewer, named);
    SoXtWebViewer::draggerMovedCB(viewer, other);
    const auto out = sentWithoutCameras();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, 7);
    EXPECT_EQ(out[0].second, (Bytes{3, 0x40, 0x20, 0, 0})); // 3, 2.5f

    // The mode is switched on the same viewer; a slave's dragger move sends nothing.
    viewer->contrStatus = CS_SLAVE;
    SoXtWebViewer::draggerMovedCB(viewer, named);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Component, LayerMessageForAnotherBitIsIgnored)
{
    make(CS_SLAVE, 4);
    *viewer->layerKeys = {"none", "MAP", "SAT"};
    // The frame's second value is matched as a bit mask against the viewer id 4: 2 shares no bit
    // and is ignored.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(2, 2, {1}));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_EQ(viewer->currentLayer, 255);
    // 6 includes bit 4, so layer 2 is applied.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(2, 6, {2}));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    EXPECT_EQ(viewer->currentLayer, 2);
}

TEST_F(Component, EmptyStateUsesUpTheFirstSynchronisation)
{
    make(CS_SLAVE, 2);
    const std::string url = writeScene("Separator { Cube {} }");
    Bytes state{1, 1};
    state.insert(state.end(), url.begin(), url.end());
    state.push_back(0);
    // Both frames are queued before a single handle_input call.
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(5, 2, Bytes{255, 0}));
    testsupport::sendAll(link.b.get_handle(), testsupport::frame(5, 2, state));
    SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    // The empty state (layer 255, kind 0, no URL) was applied and used up the single
    // synchronisation, so the URL state after it is ignored.
    EXPECT_EQ(viewer->currentURL.getLength(), 0);
    EXPECT_EQ(viewer->sceneKind, SCENE_DEFAULT);
    EXPECT_EQ(viewer->currentLayer, 255);
}

} // namespace
