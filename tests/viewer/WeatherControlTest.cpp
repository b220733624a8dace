// The viewer's weather display in this process, on a real X server: the weather file, the slice,
// isosurfaces, wind arrows, animation, the variable dialogs and the weather messages 20 to 24.
#include <gtest/gtest.h>

#include "protocol/msgANIMATE.h"
#include "protocol/msgCAMP.h"
#include "protocol/msgMOVEPL.h"
#include "protocol/msgSHOWISO.h"
#include "protocol/msgSHOWSLICE.h"
#include "protocol/msgSHOWWIND.h"
#include "tools/mkv5d/V5dWriter.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/weather/SoIsosurface.h"
#include "viewer/weather/SoPlane.h"
#include "viewer/weather/SoVectors.h"
#include "viewer/weather/SoXtVariableList.h"

#include "TestSupport.h"
#include "ViewerFixture.h"
#include "WeatherTestScene.h"

#include <Inventor/SoDB.h>
#include <Inventor/SoInput.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoTranslation.h>

#include <X11/IntrinsicP.h>
#include <X11/Shell.h>
#include <Xm/List.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::Bytes;

// Starts Open Inventor's Xt binding once for the whole run, before any test's SetUp, so every
// fixture can build its viewer's widgets on the X display.
class XEnvironment : public ::testing::Environment {
public:
    void SetUp() override { SoXt::init("weather_control_tests", "Inventor"); }
};

// The variable only forces the registration at static initialisation; gtest owns the environment
// from then on.
const auto *const xEnvironment = ::testing::AddGlobalTestEnvironment(new XEnvironment);

// Value of the sample grids: step, variable and level can be read back from a slice's range.
float stepVarLevel(int t, int var, int, int, int level)
{
    // Row and column are ignored, so a grid is constant across each level and a slice's range runs
    // from its lowest to its highest level: step 2, variable 3 over levels 0 to 3 gives 230 to
    // 233.
    return static_cast<float>(100 * t + 10 * var + level);
}

// Defaults give a 6 by 8 grid, five variables of four levels each and three steps; the size of
// levels is the file's variable count.
struct FileShape {
    int rows = 6;
    int columns = 8;
    std::vector<int> levels{4, 4, 4, 4, 4};
    int steps = 3;
    // Called once for each grid point of each variable at each step, with the arguments in the
    // order named.
    std::function<float(int t, int var, int row, int column, int level)> value = stepVarLevel;
};

// Writes a tagged v5d file of the given shape; variables are named V0, V1, ...
void writeWeather(const std::string &path, const FileShape &shape)
{
    v5dwrite::Description d;
    d.rows = shape.rows;
    d.columns = shape.columns;
    d.compressMode = 4;
    for (std::size_t i = 0; i < shape.levels.size(); ++i)
        d.variables.push_back({"V" + std::to_string(i), "u", shape.levels[i], 0});
    for (int t = 0; t < shape.steps; ++t) {
        d.dates.push_back(26347);
        d.times.push_back(120000 + 100 * t);
    }
    // The header comes first, then one grid record per variable for step 0, then for step 1, and
    // so on.
    v5dwrite::Bytes file = v5dwrite::taggedHeader(d);
    for (int t = 0; t < shape.steps; ++t)
        for (std::size_t var = 0; var < shape.levels.size(); ++var) {
            const int nl = shape.levels[var];
            // One value for each row, column and level of this variable: 6 x 8 x 4 = 192 with the
            // defaults.
            std::vector<float> grid(static_cast<std::size_t>(shape.rows * shape.columns * nl));
            // Row varies fastest, then column, then level: in a 6 by 8 grid, row 1, column 2,
            // level 3 lands at 1 + 6 x (2 + 8 x 3) = 157.
            for (int l = 0; l < nl; ++l)
                for (int c = 0; c < shape.columns; ++c)
                    for (int r = 0; r < shape.rows; ++r)
                        grid[static_cast<std::size_t>(r + shape.rows * (c + shape.columns * l))] =
                            shape.value(t, static_cast<int>(var), r, c, l);
            file.append(v5dwrite::gridRecord(d, static_cast<int>(var), grid.data()));
        }
    // An ASSERT in a void helper returns only from this helper; the calling test goes on.
    ASSERT_TRUE(v5dwrite::writeFile(path, file));
}

// Every node of that name under root.
std::vector<SoNode *> named(SoNode *root, const char *name)
{
    SoSearchAction search;
    search.setName(name);
    search.setInterest(SoSearchAction::ALL);
    // Searching all makes the action go into every child of a switch, including ones not shown,
    // such as isosurface steps under a hidden switch.
    search.setSearchingAll(TRUE);
    search.apply(root);
    std::vector<SoNode *> out;
    // One path per match; its tail is the named node itself.
    for (int i = 0; i < search.getPaths().getLength(); ++i)
        out.push_back(search.getPaths()[i]->getTail());
    return out;
}

// Titles and texts of the message dialogs popped up on shell, oldest first.
std::vector<std::pair<std::string, std::string>> dialogs(Widget shell)
{
    std::vector<std::pair<std::string, std::string>> out;
    // Reads the shell's popup list through the Xt intrinsics' private core record; popups without
    // an "errorDialog" child are skipped.
    for (Cardinal i = 0; i < shell->core.num_popups; ++i) {
        Widget popup = shell->core.popup_list[i];
        Widget box = XtNameToWidget(popup, "errorDialog");
        if (box == nullptr)
            continue;
        XmString title = nullptr, message = nullptr;
        // Both XmStrings are freed below, after being turned into plain text.
        XtVaGetValues(box, XmNdialogTitle, &title, XmNmessageString, &message, nullptr);
        char *t = static_cast<char *>(XmStringUnparse(title, nullptr, XmCHARSET_TEXT,
                                                      XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        char *m = static_cast<char *>(XmStringUnparse(message, nullptr, XmCHARSET_TEXT,
                                                      XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        // A string that fails to unparse is kept as empty text, so the pair stays in the list.
        out.emplace_back(t != nullptr ? t : "", m != nullptr ? m : "");
        XtFree(t);
        XtFree(m);
        XmStringFree(title);
        XmStringFree(message);
    }
    return out;
}

std::vector<std::string> listItems(Widget list)
{
    XmStringTable items = nullptr;
    int count = 0;
    // Only the unparsed copies are freed below; the list's item table itself is left alone.
    XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char *s = static_cast<char *>(XmStringUnparse(items[i], nullptr, XmCHARSET_TEXT,
                                                      XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
        out.emplace_back(s != nullptr ? s : "");
        XtFree(s);
    }
    return out;
}

// Big-endian IEEE bits, most significant byte first, the order the payloads below use: 12.5f is
// 0x41480000, giving 41 48 00 00.
Bytes floatBytes(float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
            static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
}

// Takes a by value so the result is a fresh vector with b appended.
Bytes concat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A viewer in its own application shell, on one end of a socket pair, with the scene placed so
// that the weather volume is 80 wide, 60 deep and 50 high, its floor at 10.
class Weather : public viewertest::ViewerFixture<> {
protected:
    // vid becomes the viewer id byte in every frame the viewer writes or the tests send.
    void make(ContrStatus mode, unsigned char vid = 2)
    {
        makeViewer("weather", mode, vid);
        viewertest::placeWeatherTestScene(viewer);
    }

    // Makes the viewer read a file of the given shape.
    void load(const FileShape &shape = FileShape())
    {
        // Each call overwrites the same w.v5d, so a test that loads twice reads only the later
        // shape.
        writeWeather(dir.file("w.v5d"), shape);
        viewer->setV5DFile(dir.file("w.v5d"));
        // The viewer's variable count must match the shape's number of level entries.
        ASSERT_EQ(viewer->varCount, static_cast<int>(shape.levels.size()));
    }

    // Whole frames the viewer wrote so far, cameras left out (a master sends one per redraw).
    std::vector<Bytes> frames()
    {
        // The tests rely on each call returning only what was written since the previous call,
        // calling it once and dropping the result to start clean.
        std::vector<Bytes> out;
        for (const testsupport::Frame &f : written())
            if (f.msgID != MSG_CAMP)
                out.push_back(testsupport::frame(f.msgID, f.vID, f.payload, f.channel));
        return out;
    }

    // Delivers one message to the viewer as its control link would.
    void receive(unsigned char id, unsigned char vid, const Bytes &payload)
    {
        // Writes the frame into the far end of the link, then runs the viewer's input handler
        // directly, as its Xt input callback would, so the message is handled before this returns.
        testsupport::sendAll(link.b.get_handle(), testsupport::frame(id, vid, payload));
        SoXtWebViewer::handle_input(viewer, nullptr, nullptr);
    }

    // The one slice plane (other nodes may carry its name).
    SoPlane *plane()
    {
        // Filters by type because other nodes may be named "plane"; a count of none or several
        // gives nullptr.
        std::vector<SoPlane *> found;
        for (SoNode *n : named(root, "plane"))
            if (n->isOfType(SoPlane::getClassTypeId()))
                found.push_back(static_cast<SoPlane *>(n));
        return found.size() == 1 ? found[0] : nullptr;
    }
    SoSwitch *surfaces()
    {
        const auto found = named(root, "isosurfaces");
        // Casts without a type check, so it assumes only the isosurface switch carries this name.
        return found.size() == 1 ? static_cast<SoSwitch *>(found[0]) : nullptr;
    }
    SoVectors *arrows()
    {
        const auto found = named(root, "vectors");
        return found.size() == 1 ? static_cast<SoVectors *>(found[0]) : nullptr;
    }
};

TEST_F(Weather, MasterHasTheWeatherButtonsAndEmptyLists)
{
    make(CS_MASTER);
    std::vector<std::string> buttons;
    WidgetList children = nullptr;
    Cardinal count = 0;
    XtVaGetValues(viewer->getAppPushButtonParent(), XmNchildren, &children, XmNnumChildren, &count,
                  nullptr);
    for (Cardinal i = 0; i < count; ++i)
        buttons.emplace_back(XtName(children[i]));
    // Button names in creation order; "L" is the one not tied to the weather file.
    EXPECT_EQ(buttons, (std::vector<std::string>{"L", "W", "A", "V", "I"}));
    ASSERT_NE(viewer->sliceList, nullptr);
    ASSERT_NE(viewer->isoList, nullptr);
    EXPECT_EQ(listItems(viewer->sliceList->list), std::vector<std::string>{"(none)"});
    EXPECT_EQ(listItems(viewer->isoList->list), std::vector<std::string>{"(none)"});
    ASSERT_NE(viewer->variableNames, nullptr);
    // Before any file, the names hold a single empty entry and the lists only "(none)".
    EXPECT_EQ(*viewer->variableNames, std::vector<std::string>{""});
    EXPECT_EQ(viewer->varCount, 0);
    EXPECT_EQ(viewer->currentVariable, -1);
    EXPECT_EQ(viewer->isoVariable, -1);
    EXPECT_EQ(viewer->animating, 0);
    EXPECT_EQ(viewer->windShown, 0);
    EXPECT_EQ(viewer->timeStep, 0);
}

TEST_F(Weather, SlaveHasNeitherButtonsNorLists)
{
    make(CS_SLAVE);
    // Only the weather buttons are checked; a slave may still have "L".
    for (const char *b : {"W", "A", "V", "I"})
        EXPECT_EQ(XtNameToWidget(viewer->getAppPushButtonParent(), b), nullptr) << b;
    EXPECT_EQ(viewer->sliceList, nullptr);
    EXPECT_EQ(viewer->isoList, nullptr);
    // A file read later does not create the lists either.
    load();
    EXPECT_EQ(viewer->sliceList, nullptr);
    EXPECT_EQ(viewer->isoList, nullptr);
}

TEST_F(Weather, FileSetsCountsAndListEntries)
{
    make(CS_MASTER);
    // State set before loading tells which fields a new file resets (step, wind, isosurface
    // variable) and which it keeps.
    viewer->timeStep = 2;
    viewer->windShown = 1;
    viewer->isoVariable = 3;
    viewer->animating = 1;
    viewer->currentVariable = 1;
    FileShape shape;
    shape.levels = {5, 5, 5};
    load(shape);
    // The level count comes from the variables' five levels, rows and columns from the shape's
    // defaults.
    EXPECT_EQ(viewer->levelCount, 5);
    EXPECT_EQ(viewer->rowCount, 6);
    EXPECT_EQ(viewer->columnCount, 8);
    EXPECT_EQ(viewer->timeStep, 0);
    EXPECT_EQ(viewer->windShown, 0);
    EXPECT_EQ(viewer->isoVariable, -1);
    // The animation and the slice's variable are the viewer's, not the file's.
    EXPECT_EQ(viewer->animating, 1);
    EXPECT_EQ(viewer->currentVariable, 1);
    // "(none)" followed by one entry per variable, in file order.
    const std::vector<std::string> entries{"(none)", "V0", "V1", "V2"};
    EXPECT_EQ(listItems(viewer->sliceList->list), entries);
    EXPECT_EQ(listItems(viewer->isoList->list), entries);
    EXPECT_EQ(*viewer->variableNames, entries);
    // The file adds no node of its own.
    EXPECT_EQ(root->getNumChildren(), 0);
}

TEST_F(Weather, UnreadableFileShowsTheErrorAndKeepsTheFileShown)
{
    make(CS_MASTER);
    load();
    // The first file has a header that cannot be parsed; the second does not exist, and both get
    // the same message.
    testsupport::writeFile(dir.file("bad.v5d"), "V5D\nnot a header at all");
    const std::string missing = dir.file("missing.v5d");
    viewer->setV5DFile(dir.file("bad.v5d"));
    viewer->setV5DFile(missing);
    const auto shown = dialogs(viewer->getParentWidget());
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "V5D File Error");
    EXPECT_EQ(shown[0].second, dir.file("bad.v5d") + " is not a valid V5D file!");
    EXPECT_EQ(shown[1].second, missing + " is not a valid V5D file!");
    // The five variables and six list entries are those of the file loaded first.
    EXPECT_EQ(viewer->varCount, 5);
    EXPECT_EQ(listItems(viewer->sliceList->list).size(), 6u);
    // The earlier file still delivers its grids.
    viewer->switchVariableTo(1);
    ASSERT_NE(plane(), nullptr);
    // Variable 1 at step 0, level 0: 10 x 1 + 0 = 10.
    EXPECT_FLOAT_EQ(plane()->minValue, 10.0f);
}

// Headers whose counts the reader accepts (it only reports them) but which lie beyond the
// display's tables: the file is refused before any list, buffer or loop is sized from them.
TEST_F(Weather, FileBeyondTheDisplayLimitsIsRefusedAndTheShownOneStays)
{
    make(CS_MASTER);
    load();
    struct Row {
        const char *name;
        std::function<void(v5dwrite::Description &)> shape;
    };
    const std::vector<Row> rows{
        {"31 variables",
         [](v5dwrite::Description &d) { d.variables.resize(31, {"X", "u", 4, 0}); }},
        {"401 time steps",
         [](v5dwrite::Description &d) {
             d.dates.assign(401, 26347);
             d.times.clear();
             for (int t = 0; t < 401; ++t) {
                 // Packs elapsed seconds as hours, minutes and seconds: step 37 is 3700 s, giving
                 // 10000 + 100 + 40 = 10140, so all 401 times differ.
                 const int seconds = 100 * t;
                 d.times.push_back(10000 * (seconds / 3600) + 100 * (seconds / 60 % 60) +
                                   seconds % 60);
             }
         }},
        {"201 rows", [](v5dwrite::Description &d) { d.rows = 201; }},
        {"100000 columns", [](v5dwrite::Description &d) { d.columns = 100000; }},
        {"101 levels", [](v5dwrite::Description &d) { d.variables[2].levels = 101; }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        v5dwrite::Description d;
        d.rows = 6;
        d.columns = 8;
        d.compressMode = 4;
        for (int i = 0; i < 3; ++i)
            d.variables.push_back({"W" + std::to_string(i), "u", 4, 0});
        d.dates = {26347};
        d.times = {120000};
        row.shape(d);
        const std::string path = dir.file("huge.v5d");
        // Only the header is written, so the refusal comes from its counts, before any grid is
        // read.
        ASSERT_TRUE(v5dwrite::writeFile(path, v5dwrite::taggedHeader(d)));
        // Dialogs pile up across rows, so each row counts only the one it adds.
        const std::size_t before = dialogs(viewer->getParentWidget()).size();
        viewer->setV5DFile(path);
        const auto shown = dialogs(viewer->getParentWidget());
        ASSERT_EQ(shown.size(), before + 1);
        EXPECT_EQ(shown.back().first, "V5D File Error");
        EXPECT_EQ(shown.back().second, path + " is not a valid V5D file!");
        EXPECT_EQ(viewer->varCount, 5);
        EXPECT_EQ(viewer->rowCount, 6);
        // Three steps, from the five-variable file loaded first.
        EXPECT_EQ(viewer->weatherFile.NumTimes, 3);
        EXPECT_EQ(listItems(viewer->sliceList->list).size(), 6u);
    }
    // The file shown before still delivers its grids and surfaces.
    viewer->switchVariableTo(1);
    ASSERT_NE(plane(), nullptr);
    EXPECT_FLOAT_EQ(plane()->minValue, 10.0f);
    viewer->showIsosurface(1, 0.1f);
    ASSERT_NE(surfaces(), nullptr);
    // One child per step of the earlier file's three.
    EXPECT_EQ(surfaces()->getNumChildren(), 3);
}

TEST_F(Weather, MasterOperationsOnTheWire)
{
    make(CS_MASTER, 2);
    load();
    // Drops what loading wrote so each row's frame is seen alone.
    frames();
    struct Row {
        const char *name;
        std::function<void()> action;
        Bytes payload;
        unsigned char id;
    };
    const std::vector<Row> rows{
        {"slice of variable 2", [&] { viewer->switchVariableTo(2); }, {0x02}, 21},
        {"plane moved to 12.5", [&] { plane()->moveYourself(12.5f); },
         concat(floatBytes(12.5f), Bytes{'p', 'l', 'a', 'n', 'e'}), 24},
        // Three levels of 2 x 50 / 4 = 25 each: the plane stops at 75.
        {"plane moved past the top", [&] { plane()->moveYourself(1000.0f); },
         concat(floatBytes(75.0f), Bytes{'p', 'l', 'a', 'n', 'e'}), 24},
        {"slice removed", [&] { viewer->switchVariableTo(-1); }, {0xFF}, 21},
        {"isosurfaces of variable 1 at its own level", [&] { viewer->showIsosurface(1, 0.1f); },
         concat(Bytes{1}, floatBytes(30.0f)), 22},
        {"isosurfaces of variable 2", [&] { viewer->showIsosurface(2, 0.1f); },
         concat(Bytes{2}, floatBytes(11.3f)), 22},
        {"isosurfaces hidden", [&] { viewer->showIsosurface(-1, 0.1f); },
         concat(Bytes{0xFF}, floatBytes(0.1f)), 22},
        {"wind shown", [&] { SoXtWebViewer::switchWindCB(nullptr, viewer, nullptr); }, {1}, 23},
        {"wind removed", [&] { SoXtWebViewer::switchWindCB(nullptr, viewer, nullptr); }, {0}, 23},
        {"animation started at step 7",
         [&] {
             viewer->timeStep = 7;
             // A running animation is announced as 100 plus the step, 107 here; pausing sends the
             // bare step, 7.
             SoXtWebViewer::toggleAnimationCB(nullptr, viewer, nullptr);
         },
         {107},
         20},
        {"animation paused",
         [&] { SoXtWebViewer::toggleAnimationCB(nullptr, viewer, nullptr); },
         {7},
         20},
    };
    // Each action must write exactly one frame, with the row's id and payload and the viewer id 2.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        row.action();
        const auto out = frames();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], testsupport::frame(row.id, 2, row.payload));
    }
}

TEST_F(Weather, ButtonsWithoutAFileChangeNothingButStillAnnounce)
{
    // Viewer id 4, so the frames below carry 4 in place of 2.
    make(CS_MASTER, 4);
    frames();
    // With no file, neither toggle changes state, yet each still sends its flag, 0.
    SoXtWebViewer::switchWindCB(nullptr, viewer, nullptr);
    SoXtWebViewer::toggleAnimationCB(nullptr, viewer, nullptr);
    EXPECT_EQ(viewer->windShown, 0);
    EXPECT_EQ(viewer->animating, 0);
    EXPECT_EQ(frames(),
              (std::vector<Bytes>{testsupport::frame(23, 4, {0}), testsupport::frame(20, 4, {0})}));
    // The only entry of the empty lists is "(none)".
    viewer->switchVariableTo(-1);
    viewer->showIsosurface(-1, 0.1f);
    EXPECT_EQ(frames().size(), 2u);
    EXPECT_EQ(root->getNumChildren(), 0);
}

TEST_F(Weather, SlicePlacementAndRefill)
{
    make(CS_MASTER);
    load();
    viewer->timeStep = 2;
    viewer->switchVariableTo(3);
    // The slice sits in a separator named Hplane, placed first under the root.
    const auto holders = named(root, "Hplane");
    ASSERT_EQ(holders.size(), 1u);
    ASSERT_EQ(root->findChild(holders[0]), 0);
    SoSeparator *holder = static_cast<SoSeparator *>(holders[0]);
    ASSERT_EQ(holder->getNumChildren(), 2);
    ASSERT_TRUE(holder->getChild(0)->isOfType(SoTranslation::getClassTypeId()));
    // The translation lifts the slice to the volume's floor at 10.
    EXPECT_EQ(static_cast<SoTranslation *>(holder->getChild(0))->translation.getValue(),
              SbVec3f(0, 10, 0));
    SoPlane *p = plane();
    ASSERT_EQ(holder->getChild(1), p);
    EXPECT_EQ(p->mode, 1);
    // 4 and 3 are half the file's 8 columns and 6 rows; the 4 in between are the levels.
    EXPECT_EQ(p->dimX, 4);
    EXPECT_EQ(p->dimY, 4);
    EXPECT_EQ(p->dimZ, 3);
    EXPECT_FLOAT_EQ(p->xSpacing, 80.0f / 4);
    // 80 over 4 gives 20; the levels get 2 x 50 / 4 = 25, so four levels reach 75; 60 over 3 gives
    // 20.
    EXPECT_FLOAT_EQ(p->ySpacing, 2 * 50.0f / 4);
    EXPECT_FLOAT_EQ(p->zSpacing, 60.0f / 3);
    // Built from the current step.
    EXPECT_FLOAT_EQ(p->minValue, 230.0f);
    EXPECT_FLOAT_EQ(p->maxValue, 233.0f);
    EXPECT_EQ(viewer->currentVariable, 3);
    auto shown = dialogs(viewer->getParentWidget());
    ASSERT_EQ(shown.size(), 1u);
    // The dialog counts variables from 1: index 3 of five is shown as 4 of 5.
    EXPECT_EQ(shown[0], std::make_pair(std::string("Information"),
                                       std::string("Displaying variable: V3 (4 of 5)")));

    // Another variable refills the same plane, from the first step.
    viewer->switchVariableTo(1);
    EXPECT_EQ(plane(), p);
    // 10 is variable 1 at step 0, not at step 2 (210), though timeStep is still 2.
    EXPECT_FLOAT_EQ(p->minValue, 10.0f);
    EXPECT_EQ(viewer->currentVariable, 1);
    shown = dialogs(viewer->getParentWidget());
    EXPECT_EQ(shown.back().second, "Displaying variable: V1 (2 of 5)");

    // "(none)" removes the slice; again, it changes nothing.
    viewer->switchVariableTo(-1);
    EXPECT_TRUE(named(root, "Hplane").empty());
    EXPECT_EQ(viewer->currentVariable, -1);
    viewer->switchVariableTo(-1);
    EXPECT_EQ(root->getNumChildren(), 0);
    // Indices the file lacks are ignored.
    viewer->switchVariableTo(5);
    viewer->switchVariableTo(-7);
    EXPECT_EQ(root->getNumChildren(), 0);
    EXPECT_EQ(viewer->currentVariable, -1);
}

TEST_F(Weather, IsosurfacesPerStepAndTheirLevels)
{
    make(CS_MASTER);
    FileShape shape;
    shape.levels = {4, 4, 4, 4, 4, 4, 4, 4};
    load(shape);
    frames();
    // Variables 0 and 4 have no level: nothing is built or sent.
    viewer->showIsosurface(0, 0.1f);
    viewer->showIsosurface(4, 0.1f);
    EXPECT_TRUE(frames().empty());
    EXPECT_EQ(surfaces(), nullptr);

    viewer->timeStep = 1;
    viewer->showIsosurface(1, 0.1f);
    SoSwitch *sw = surfaces();
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(root->findChild(sw), 0);
    ASSERT_EQ(sw->getNumChildren(), 3);
    // The switch holds one surface per step and shows the current one, step 1.
    EXPECT_EQ(sw->whichChild.getValue(), 1);
    EXPECT_EQ(viewer->isoVariable, 1);
    for (int t = 0; t < 3; ++t) {
        SoSeparator *step = static_cast<SoSeparator *>(sw->getChild(t));
        EXPECT_STREQ(step->getName().getString(), "isosurface");
        ASSERT_EQ(step->getNumChildren(), 2);
        EXPECT_EQ(static_cast<SoTranslation *>(step->getChild(0))->translation.getValue(),
                  SbVec3f(0, 10, 0));
        ASSERT_TRUE(step->getChild(1)->isOfType(SoIsosurface::getClassTypeId()));
        const SoIsosurface *s = static_cast<SoIsosurface *>(step->getChild(1));
        EXPECT_FLOAT_EQ(s->level, 30.0f);
        // Isosurfaces use the full grid: 80 over 8 columns, 50 over 4 levels, 60 over 6 rows.
        EXPECT_FLOAT_EQ(s->xSpacing, 10.0f);
        EXPECT_FLOAT_EQ(s->ySpacing, 12.5f);
        EXPECT_FLOAT_EQ(s->zSpacing, 10.0f);
        // Step t of variable 1 lies between 100 t + 10 and 100 t + 13.
        EXPECT_FLOAT_EQ(s->grid[0], 100.0f * t + 10);
    }

    // Hidden: the switch stays with its variable.
    viewer->showIsosurface(-1, 0.1f);
    EXPECT_EQ(surfaces(), sw);
    EXPECT_EQ(sw->whichChild.getValue(), SO_SWITCH_NONE);
    EXPECT_EQ(viewer->isoVariable, 1);

    // The same variable again shows the surfaces built before, whatever the level.
    viewer->timeStep = 2;
    // The level 99 is ignored because the surfaces of variable 1 are reused; only the shown step
    // changes, to 2.
    viewer->showIsosurface(1, 99.0f);
    EXPECT_EQ(surfaces(), sw);
    EXPECT_EQ(sw->whichChild.getValue(), 2);

    // Another variable replaces them; variables without a fixed level use the level asked for.
    viewer->showIsosurface(7, 0.1f);
    SoSwitch *other = surfaces();
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, sw);
    // A new switch starts on the current step, 2.
    EXPECT_EQ(other->whichChild.getValue(), 2);
    EXPECT_EQ(viewer->isoVariable, 7);
    const SoIsosurface *s =
        static_cast<SoIsosurface *>(static_cast<SoSeparator *>(other->getChild(0))->getChild(1));
    EXPECT_FLOAT_EQ(s->level, 0.1f);
    // The fixed levels of variables 2, 3, 5 and 6; the 7.0 asked for below is ignored for each.
    const std::vector<float> levels{11.3f, 0.0f, 0.01f, 0.1f};
    const std::vector<int> vars{2, 3, 5, 6};
    for (std::size_t i = 0; i < vars.size(); ++i) {
        viewer->showIsosurface(vars[i], 7.0f);
        SoSwitch *latest = surfaces();
        ASSERT_NE(latest, nullptr);
        EXPECT_FLOAT_EQ(static_cast<SoIsosurface *>(
                            static_cast<SoSeparator *>(latest->getChild(0))->getChild(1))
                            ->level,
                        levels[i]);
    }
}

TEST_F(Weather, WindArrowsComeAndGo)
{
    make(CS_MASTER);
    load();
    SoXtWebViewer::switchWindCB(nullptr, viewer, nullptr);
    SoVectors *a = arrows();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(root->findChild(a), 0);
    EXPECT_EQ(viewer->windShown, 1);
    EXPECT_EQ(a->mode, 4);
    // Full grid: 8 columns, 4 levels, 6 rows, with the same spacings as the isosurfaces.
    EXPECT_EQ(a->dimX, 8);
    EXPECT_EQ(a->dimY, 4);
    EXPECT_EQ(a->dimZ, 6);
    EXPECT_FLOAT_EQ(a->xSpacing, 10.0f);
    EXPECT_FLOAT_EQ(a->ySpacing, 12.5f);
    EXPECT_FLOAT_EQ(a->zSpacing, 10.0f);
    // Variables 1, 2 and 3 of the first step.
    EXPECT_FLOAT_EQ(a->uValues[0], 10.0f);
    EXPECT_FLOAT_EQ(a->vValues[0], 20.0f);
    EXPECT_FLOAT_EQ(a->wValues[0], 30.0f);
    // Showing them again does not add a second plane of arrows.
    viewer->showWind(1);
    EXPECT_EQ(named(root, "vectors").size(), 1u);

    SoXtWebViewer::switchWindCB(nullptr, viewer, nullptr);
    EXPECT_EQ(arrows(), nullptr);
    EXPECT_EQ(viewer->windShown, 0);
    EXPECT_EQ(root->getNumChildren(), 0);
}

TEST_F(Weather, FileWithoutWindComponentsShowsNoArrows)
{
    make(CS_MASTER, 2);
    FileShape shape;
    // Three variables give no variable 3 to read w from; the toggle still announces 0.
    shape.levels = {4, 4, 4};
    load(shape);
    frames();
    SoXtWebViewer::switchWindCB(nullptr, viewer, nullptr);
    EXPECT_EQ(arrows(), nullptr);
    EXPECT_EQ(viewer->windShown, 0);
    EXPECT_EQ(frames(), std::vector<Bytes>{testsupport::frame(23, 2, {0})});
}

TEST_F(Weather, VariablesWithOtherLevelCountsAreReadWithinTheirGrids)
{
    make(CS_MASTER);
    FileShape shape;
    shape.levels = {3, 6, 2, 3};
    load(shape);
    // The display's level count is that of variable 0.
    EXPECT_EQ(viewer->levelCount, 3);
    // More levels than variable 0: the display shows the first three.
    viewer->switchVariableTo(1);
    ASSERT_NE(plane(), nullptr);
    EXPECT_EQ(plane()->dimY, 3);
    // Variable 1 has six levels but only levels 0 to 2 are shown: 10 + 2 = 12.
    EXPECT_FLOAT_EQ(plane()->maxValue, 12.0f);
    // Fewer: the levels it lacks are missing values.
    viewer->switchVariableTo(2);
    // Variable 2 has levels 0 and 1 only, 20 and 21.
    EXPECT_FLOAT_EQ(plane()->minValue, 20.0f);
    EXPECT_FLOAT_EQ(plane()->maxValue, 21.0f); // the missing levels stay out of the range
    viewer->showIsosurface(2, 0.1f);
    EXPECT_NE(surfaces(), nullptr);
}

TEST_F(Weather, AnimationRunsRoundTheSteps)
{
    make(CS_MASTER);
    FileShape shape;
    shape.steps = 12;
    load(shape);
    viewer->switchVariableTo(0);
    viewer->showIsosurface(1, 0.1f);
    viewer->showWind(1);
    // Not animating: the timer changes nothing.
    timeChangedCB(viewer, nullptr);
    EXPECT_EQ(viewer->timeStep, 0);

    SoXtWebViewer::toggleAnimationCB(nullptr, viewer, nullptr);
    ASSERT_EQ(viewer->animating, 1);
    std::vector<int> steps;
    for (int i = 0; i < 13; ++i) {
        timeChangedCB(viewer, nullptr);
        steps.push_back(viewer->timeStep);
        SCOPED_TRACE(viewer->timeStep);
        // Variable 0 at level 0 is 100 per step; the arrows' u, variable 1, adds 10.
        EXPECT_FLOAT_EQ(plane()->minValue, 100.0f * viewer->timeStep);
        EXPECT_EQ(surfaces()->whichChild.getValue(), viewer->timeStep);
        EXPECT_FLOAT_EQ(arrows()->uValues[0], 100.0f * viewer->timeStep + 10);
    }
    // Twelve steps: eleven ticks reach 11, the twelfth wraps to 0.
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1}));

    // Hidden surfaces stay hidden while the steps go on.
    viewer->showIsosurface(-1, 0.1f);
    timeChangedCB(viewer, nullptr);
    EXPECT_EQ(surfaces()->whichChild.getValue(), SO_SWITCH_NONE);
}

TEST_F(Weather, SlaveExecutesTheMastersMessages)
{
    make(CS_SLAVE, 2);
    load();
    // Slice of variable 3 at step 0: its lowest value is 30.
    receive(21, 2, {3});
    ASSERT_NE(plane(), nullptr);
    EXPECT_FLOAT_EQ(plane()->minValue, 30.0f);
    EXPECT_EQ(viewer->currentVariable, 3);

    receive(22, 2, concat(Bytes{1}, floatBytes(30.0f)));
    ASSERT_NE(surfaces(), nullptr);
    // The surfaces show step 0, the current step.
    EXPECT_EQ(surfaces()->whichChild.getValue(), 0);
    EXPECT_EQ(viewer->isoVariable, 1);

    receive(23, 2, {1});
    EXPECT_NE(arrows(), nullptr);

    receive(24, 2, concat(floatBytes(25.0f), Bytes{'p', 'l', 'a', 'n', 'e'}));
    // 25 units are one level spacing of 25, so the plane stands at level 1.
    EXPECT_FLOAT_EQ(plane()->currentY, 1.0f);
    receive(24, 2, concat(floatBytes(20.0f), Bytes{'v', 'e', 'c', 't', 'o', 'r', 's'}));
    // The arrows' x spacing is 10, so 20 units are position 2.
    EXPECT_FLOAT_EQ(arrows()->currentX, 2.0f);

    // Running from step 2 shows step 2 at once.
    receive(20, 2, {102});
    EXPECT_EQ(viewer->animating, 1);
    EXPECT_EQ(viewer->timeStep, 2);
    EXPECT_FLOAT_EQ(plane()->minValue, 230.0f);
    EXPECT_EQ(surfaces()->whichChild.getValue(), 2);
    EXPECT_FLOAT_EQ(arrows()->uValues[0], 210.0f);
    timeChangedCB(viewer, nullptr);
    // One tick past the last of three steps wraps to 0.
    EXPECT_EQ(viewer->timeStep, 0);

    // Paused at step 1: the display stays as it is.
    receive(20, 2, {1});
    EXPECT_EQ(viewer->animating, 0);
    EXPECT_EQ(viewer->timeStep, 1);
    EXPECT_FLOAT_EQ(plane()->minValue, 30.0f);

    receive(22, 2, concat(Bytes{0xFF}, floatBytes(0.1f)));
    EXPECT_EQ(surfaces()->whichChild.getValue(), SO_SWITCH_NONE);
    receive(23, 2, {0});
    EXPECT_EQ(arrows(), nullptr);
    receive(21, 2, {0xFF});
    EXPECT_EQ(plane(), nullptr);

    // A slave repeats; it never announces.
    EXPECT_TRUE(frames().empty());
}

TEST_F(Weather, MessagesForOtherViewersOrWithoutAFileAreIgnored)
{
    make(CS_SLAVE, 2);
    // No file yet.
    receive(21, 2, {1});
    receive(22, 2, concat(Bytes{1}, floatBytes(30.0f)));
    receive(23, 2, {1});
    receive(20, 2, {105});
    receive(24, 2, concat(floatBytes(1.0f), Bytes{'p', 'l', 'a', 'n', 'e'}));
    EXPECT_EQ(root->getNumChildren(), 0);
    EXPECT_EQ(viewer->animating, 0);
    EXPECT_EQ(viewer->timeStep, 0);

    load();
    // Viewer ids 4, 5 and 1 are not this viewer's 2.
    receive(21, 4, {1});
    receive(23, 5, {1});
    receive(20, 1, {105});
    EXPECT_EQ(root->getNumChildren(), 0);
    EXPECT_EQ(viewer->animating, 0);
}

TEST_F(Weather, AnimationStepsBeyondTheFileWrapRound)
{
    make(CS_SLAVE, 2);
    load(); // three steps
    viewer->switchVariableTo(0);
    // Step 4 of a three-step file shows step 1, and 99 (paused) shows step 0: each is the
    // remainder after dividing by the three steps.
    receive(20, 2, {104});
    EXPECT_EQ(viewer->timeStep, 1);
    EXPECT_FLOAT_EQ(plane()->minValue, 100.0f);
    receive(20, 2, {99});
    EXPECT_EQ(viewer->timeStep, 0);
    EXPECT_EQ(viewer->animating, 0);
}

TEST_F(Weather, PlaneMovesNamingNoPlaneAreIgnored)
{
    make(CS_SLAVE, 2);
    load();
    SoInput in;
    // A cube also named plane, so the name alone does not find the slice.
    const char *scene = "#Inventor V2.1 ascii\nDEF plane Cube {}\n";
    in.setBuffer(scene, std::strlen(scene));
    SoNode *cube = nullptr;
    ASSERT_TRUE(SoDB::read(&in, cube));
    root->addChild(cube);
    viewer->switchVariableTo(0);
    const struct {
        const char *name;
        Bytes payload;
    } rows[] = {
        {"shorter than a position", {0x41, 0x20}},
        {"position only", floatBytes(25.0f)},
        {"unknown node", concat(floatBytes(25.0f), Bytes{'n', 'o', 'n', 'e'})},
        {"a separator, no plane", concat(floatBytes(25.0f), Bytes{'H', 'p', 'l', 'a', 'n', 'e'})},
        {"not a number", concat(Bytes{0x7F, 0xC0, 0, 0}, Bytes{'p', 'l', 'a', 'n', 'e'})},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        receive(24, 2, row.payload);
        // None of these payloads moves the slice from 0.
        EXPECT_FLOAT_EQ(plane()->currentY, 0.0f);
    }
    // The real plane among nodes of the same name still moves.
    receive(24, 2, concat(floatBytes(50.0f), Bytes{'p', 'l', 'a', 'n', 'e'}));
    ASSERT_NE(plane(), nullptr);
    // 50 units over the spacing of 25 is level 2.
    EXPECT_FLOAT_EQ(plane()->currentY, 2.0f);
}

TEST_F(Weather, PayloadsOfTheWrongLengthBreakTheLink)
{
    make(CS_SLAVE, 2);
    load();
    const struct {
        const char *name;
        unsigned char id;
        Bytes payload;
    } rows[] = {
        {"animation of two bytes", 20, {1, 2}},
        {"slice without payload", 21, {}},
        {"isosurface of four bytes", 22, {1, 0, 0, 0}},
        {"wind of two bytes", 23, {1, 1}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // The viewer's own handlers, on a link of their own.
        testsupport::LocalPair pair;
        ViewerProtocol link2(pair.a, VIEWER_TABLE_SIZE);
        std::vector<std::unique_ptr<ViewerMsg>> handlers;
        handlers.emplace_back(new msgANIMATE(viewer, 2));
        handlers.emplace_back(new msgSHOWSLICE(viewer, 2));
        handlers.emplace_back(new msgSHOWISO(viewer, 2));
        handlers.emplace_back(new msgSHOWWIND(viewer, 2));
        handlers.emplace_back(new msgMOVEPL(viewer, 2));
        // Handlers are keyed by their own message id.
        for (auto &h : handlers)
            link2.addMsgType(h->ownHeader().msgID(), h.get());
        testsupport::sendAll(pair.b.get_handle(), testsupport::frame(row.id, 2, row.payload));
        // A payload of the wrong length makes the read fail for the whole link.
        EXPECT_EQ(link2.processAllMsgs(), PS_READ_ERROR);
    }
    // No handler built anything from the bad payloads.
    EXPECT_EQ(root->getNumChildren(), 0);
}

TEST_F(Weather, VariableListsActOnTheChosenEntry)
{
    make(CS_MASTER, 2);
    load();
    Widget top = viewer->getParentWidget();
    // Places the viewer's shell at x 1100, so the list's position can be checked against it.
    XtVaSetValues(top, XmNx, 1100, XmNy, 0, XmNwidth, 400, XmNheight, 300, nullptr);
    frames();

    // "V" shows the slice list to the left of the viewer window.
    SoXtWebViewer::nextVariableCB(nullptr, viewer, nullptr);
    Widget listShell = XtParent(viewer->sliceList->board);
    EXPECT_STREQ(XtName(listShell), "VariableList");
    EXPECT_TRUE(XtIsManaged(viewer->sliceList->board));
    Dimension width = 0;
    Position x = 0, y = 0;
    XtVaGetValues(listShell, XmNwidth, &width, XmNx, &x, XmNy, &y, nullptr);
    EXPECT_GT(width, 0);
    // The list's right edge stops 15 pixels left of the viewer's x.
    EXPECT_EQ(x, 1100 - width - 15);
    EXPECT_EQ(y, 0);

    // Choosing the third entry (variable 1) hides the list and shows the slice.
    XmListCallbackStruct choice{};
    choice.reason = XmCR_DEFAULT_ACTION;
    // Positions count from 1 and the first entry is "(none)", so position 3 is variable 1.
    choice.item_position = 3;
    XtCallCallbacks(viewer->sliceList->list, XmNdefaultActionCallback, &choice);
    EXPECT_FALSE(XtIsManaged(viewer->sliceList->board));
    EXPECT_EQ(viewer->currentVariable, 1);
    choice.item_position = 1;
    XtCallCallbacks(viewer->sliceList->list, XmNdefaultActionCallback, &choice);
    EXPECT_EQ(viewer->currentVariable, -1);

    // "I": the isosurface list; a variable without a fixed level gets 0.1.
    SoXtWebViewer::isosurfaceCB(nullptr, viewer, nullptr);
    EXPECT_TRUE(XtIsManaged(viewer->isoList->board));
    // Position 2 is variable 0, which has no level, so nothing is built or sent, though the list
    // still hides.
    choice.item_position = 2; // variable 0: nothing
    XtCallCallbacks(viewer->isoList->list, XmNdefaultActionCallback, &choice);
    EXPECT_FALSE(XtIsManaged(viewer->isoList->board));
    EXPECT_EQ(surfaces(), nullptr);
    choice.item_position = 4; // variable 2
    XtCallCallbacks(viewer->isoList->list, XmNdefaultActionCallback, &choice);
    EXPECT_EQ(viewer->isoVariable, 2);
    choice.item_position = 1;
    XtCallCallbacks(viewer->isoList->list, XmNdefaultActionCallback, &choice);
    EXPECT_EQ(surfaces()->whichChild.getValue(), SO_SWITCH_NONE);

    // Variable 0's choice sent nothing, and the list choices send the same frames as the direct
    // calls do.
    EXPECT_EQ(frames(), (std::vector<Bytes>{
                            testsupport::frame(21, 2, {1}), testsupport::frame(21, 2, {0xFF}),
                            testsupport::frame(22, 2, concat(Bytes{2}, floatBytes(11.3f))),
                            testsupport::frame(22, 2, concat(Bytes{0xFF}, floatBytes(0.1f)))}));
}

TEST_F(Weather, ReceivedPlaneMoveIsNotSentOnByAMaster)
{
    make(CS_MASTER, 2);
    load();
    viewer->switchVariableTo(0);
    frames();
    // The move is applied but a master does not pass on a move it received.
    receive(24, 2, concat(floatBytes(25.0f), Bytes{'p', 'l', 'a', 'n', 'e'}));
    EXPECT_FLOAT_EQ(plane()->currentY, 1.0f);
    EXPECT_TRUE(frames().empty());
}

TEST_F(Weather, DraggingAHandleAnnouncesTheMove)
{
    make(CS_MASTER, 2);
    load();
    viewer->switchVariableTo(0);
    frames();
    // The handle's own X axis is the plane's normal: 30 units up lie past the first level (25).
    plane()->handles[1]->translation.setValue(30.0f, 0, 0);
    EXPECT_FLOAT_EQ(plane()->currentY, 30.0f / 25.0f);
    EXPECT_EQ(frames(), std::vector<Bytes>{testsupport::frame(
                            24, 2, concat(floatBytes(30.0f), Bytes{'p', 'l', 'a', 'n', 'e'}))});
}

} // namespace
