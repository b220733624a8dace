// The map under Xvfb: area selection with real pointer events, the new-area message and the
// rectangle on the wire, clamping at the edges, and a slave that mirrors the master.
#include "Fixture.h"

using namespace mctest;
using testsupport::frame;
using testsupport::recvExactly;

namespace {

constexpr unsigned long RED = 0xFF0000;
constexpr unsigned long GREY = 0xBEBEBE;

class MapSelection : public McFixture {
protected:
    void startWithMap(unsigned char mode)
    {
        start(mode);
        map = x.findChildOfSize(top, MAP_W + 1, MAP_H + 1);
        ASSERT_NE(map, 0u) << "no map drawing area";
    }
    // Press at (px, py), move through the given points, release at the last one; coordinates
    // relative to the map, sent as screen positions so that they may lie outside it.
    void drag(int px, int py, std::initializer_list<std::pair<int, int>> path)
    {
        int ox = 0, oy = 0;
        x.origin(map, ox, oy);
        const auto at = [&](int mx, int my) {
            return " mousemove " + std::to_string(ox + mx) + " " + std::to_string(oy + my);
        };
        std::string cmd = at(px, py) + " mousedown 1";
        for (const auto &p : path)
            cmd += at(p.first, p.second);
        cmd += " mouseup 1";
        ASSERT_TRUE(xdotool(cmd));
    }
    void expectSelection(std::initializer_list<unsigned> area, std::initializer_list<unsigned> rect,
                         const char *what)
    {
        expectFrame(parlo.fd(), 3, 255, u16s(area), what);
        expectFrame(parlo.fd(), 4, 0, u16s(rect), what);
    }
    Window map = 0;
};

} // namespace

TEST_F(MapSelection, WorkedExampleReachesParloAndViewers)
{
    startWithMap(MASTER);
    launch();
    expectFrame(parlo.fd(), 0, 0, {1}, "viewer start");
    expectFrame(parlo.fd(), 5, 1, {0xFF, 0x00}, "viewer state");
    const FakeViewer v = acceptViewer();
    expectFrame(v.fd, 5, 1, {0xFF, 0x00}, "viewer state");

    drag(45, 65, {{70, 80}, {95, 95}});
    expectSelection({4770, 2655, 45, 30}, {40, 60, 60, 40}, "worked example");
    expectFrame(v.fd, 3, 255, u16s({4770, 2655, 45, 30}), "new area at the viewer");
    EXPECT_TRUE(x.waitForPixel(map, 100, 100, RED));
    EXPECT_TRUE(x.waitForPixel(map, 70, 60, RED));
}

TEST_F(MapSelection, PressAndReleaseSelectsOneCell)
{
    startWithMap(MASTER);
    drag(125, 47, {});
    expectSelection({4710, 2670, 15, 15}, {120, 40, 20, 20}, "one cell");
}

TEST_F(MapSelection, DraggingPastTheEdgesClamps)
{
    startWithMap(MASTER);
    drag(230, 190, {{300, 260}, {400, 400}});
    expectSelection({4800 - 11 * 15, 2700 - 9 * 15, 15, 15}, {220, 180, 20, 20}, "right/bottom");
    drag(5, 5, {{-50, -50}, {-100, -100}});
    expectSelection({4800, 2700, 15, 15}, {0, 0, 20, 20}, "left/top");
    drag(230, 190, {{-100, -100}});
    expectSelection({4800, 2700, 180, 150}, {0, 0, 240, 200}, "whole map");
    // Left of the press point and back: the left edge returns to the press cell.
    drag(130, 50, {{10, 50}, {170, 50}});
    expectSelection({4800 - 6 * 15, 2700 - 2 * 15, 45, 15}, {120, 40, 60, 20}, "back and forth");
}

TEST_F(MapSelection, SlaveIgnoresInputAndDrawsTheMastersRectangle)
{
    startWithMap(SLAVE);
    toParlo(frame(0, 0, {1}));
    const FakeViewer v = acceptViewer();
    drag(45, 65, {{95, 95}});

    toParlo(frame(4, 0, u16s({40, 60, 60, 40})));
    EXPECT_TRUE(x.waitForPixel(map, 100, 100, RED));
    EXPECT_TRUE(x.waitForPixel(map, 40, 60, RED));
    toParlo(frame(4, 0, u16s({0, 0, 20, 20})));
    EXPECT_TRUE(x.waitForPixel(map, 100, 100, GREY));
    EXPECT_TRUE(x.waitForPixel(map, 20, 20, RED));

    // The drag sent nothing: the viewer's message is the next thing at parlo.
    testsupport::sendAll(v.fd, frame(2, 1, {1}));
    expectFrame(parlo.fd(), 2, 1, {1}, "next at parlo");
}

TEST_F(MapSelection, ZeroCellSizeShowsNoMap)
{
    env["GIS_MAP_CHHPIX"] = "0";
    mapShown = false;
    start(MASTER);
    EXPECT_EQ(x.findChildOfSize(top, MAP_W + 1, MAP_H + 1), 0u);
    // The fallback resources give the window its grey background.
    EXPECT_EQ(x.pixel(x.rowColumn(top), 1, 1), GREY);
    launch();
    expectFrame(parlo.fd(), 0, 0, {1}, "launch works without map");
}
