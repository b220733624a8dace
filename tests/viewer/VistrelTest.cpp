// Real vistrel processes driven over their control socket: start-up, the control link, scene
// messages, state and camera synchronisation, and the default scene on screen.
#include "ViewerPeer.h"
#include "WindowCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

using testsupport::Bytes;
using viewertest::floatAt;
using viewertest::floats;
using viewertest::Msg;
using viewertest::ViewerPeer;

Bytes text(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

std::string uniqueName(const char *what)
{
    return std::string("vistrel_") + what + "_" + std::to_string(::getpid());
}

// A scene file with a relative texture and two translate draggers, one of them named for
// synchronisation.
std::string writeScene(const testsupport::TempDir &dir)
{
    testsupport::writeFile(dir.file("tex.rgb"), "texture bytes");
    testsupport::writeFile(dir.file("scene.iv"), "#Inventor V2.1 ascii\n"
                                                 "Separator {\n"
                                                 "  Separator { Texture2 { filename \"tex.rgb\" } "
                                                 "Cube {} }\n"
                                                 "  DEF dragger_3 Translate1Dragger {}\n"
                                                 "  DEF handle Translate1Dragger {}\n"
                                                 "}\n");
    return "file://" + dir.file("scene.iv");
}

// The direction an orientation (q0..q3 at offset 12 of a camera payload) looks in.
void viewDirection(const Bytes &camera, double dir[3])
{
    const double x = floatAt(camera, 12), y = floatAt(camera, 16), z = floatAt(camera, 20),
                 w = floatAt(camera, 24);
    // Rotate (0, 0, -1) by the unit quaternion (x, y, z, w).
    dir[0] = -(2 * (x * z + w * y));
    dir[1] = -(2 * (y * z - w * x));
    dir[2] = -(1 - 2 * (x * x + y * y));
}

double angleToVertical(const Bytes &camera)
{
    double d[3];
    viewDirection(camera, d);
    return std::acos(d[1] / std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

// Asks a viewer with the given bit for its camera (quick synchronisation) and returns it.
Bytes cameraOf(ViewerPeer &peer, unsigned char vid)
{
    peer.send(6, vid, {vid});
    Msg m;
    EXPECT_TRUE(peer.receiveID(0, m));
    EXPECT_EQ(m.payload.size(), 28u);
    return m.payload;
}

TEST(VistrelStartUp, FewerThanFourArgumentsPrintUsage)
{
    std::string err;
    const int status =
        viewertest::runVistrel({"vistrel", "3", "1"}, {{"GIS_SB_ROOT", "/tmp"}}, err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("usage"), std::string::npos) << err;
}

TEST(VistrelStartUp, MissingSceneBuilderRootEndsWithStatusOne)
{
    std::string err;
    const int status =
        viewertest::runVistrel({"vistrel", "3", "1", "m"}, {{"GIS_SB_ROOT", ""}}, err);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "Cannot find GIS_SB_ROOT\n");
}

TEST(VistrelStartUp, NoDisplayEndsWithStatusOne)
{
    std::string err;
    const int status = viewertest::runVistrel({"vistrel", "3", "1", "m"},
                                              {{"GIS_SB_ROOT", "/tmp"}, {"DISPLAY", ""}}, err);
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("SoXt::init failed\n"), std::string::npos) << err;
}

// Once in the Xt loop such a descriptor would be reported ready for ever: the viewer must end.
TEST(VistrelStartUp, DescriptorThatIsNoOpenSocketEndsWithStatusOne)
{
    // 2 is the standard error stream, a regular file here; 99 is not open. (A negative number
    // looks like an option, which is a wrong command line of its own.)
    for (const char *fd : {"2", "99"}) {
        std::string err;
        const int status =
            viewertest::runVistrel({"vistrel", fd, "1", "m"}, {{"GIS_SB_ROOT", "/tmp"}}, err);
        EXPECT_EQ(status, 1) << fd;
        EXPECT_NE(err.find(std::string("vistrel: descriptor ") + fd + " is not an open socket\n"),
                  std::string::npos)
            << fd << ": " << err;
    }
}

TEST(VistrelStartUp, ModeWordMasterGivesAMasterThatAnnouncesItsCamera)
{
    const std::string app = uniqueName("master");
    ViewerPeer peer({"1", "master"}, {}, app);
    Msg m;
    ASSERT_TRUE(peer.receive(m));
    EXPECT_EQ(m.id, 0);
    EXPECT_EQ(m.vid, 1);
    EXPECT_EQ(m.payload.size(), 28u);
    EXPECT_EQ(viewertest::windowTitle(app), "GIS Master Browser");
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(VistrelStartUp, UpperCaseMGivesASilentSlave)
{
    const std::string app = uniqueName("slave");
    ViewerPeer peer({"2", "M"}, {}, app);
    EXPECT_EQ(viewertest::windowTitle(app), "GIS Slave Browser");
    // The first thing a slave ever sends is its answer to a quick synchronisation request.
    peer.send(6, 2, {2});
    peer.closeSending();
    const std::vector<Msg> out = peer.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 0);
    EXPECT_EQ(out[0].vid, 2);
    EXPECT_EQ(out[0].payload.size(), 28u);
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(VistrelStartUp, IdentifierKeepsItsLowEightBits)
{
    ViewerPeer peer({"300", "s"});
    peer.send(6, 4, {4}); // 300 & 255 = 44 contains bit 4
    peer.closeSending();
    const std::vector<Msg> out = peer.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 0);
    EXPECT_EQ(out[0].vid, 44);
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(VistrelStartUp, IdentifierZeroIsNeverAddressed)
{
    for (const char *id : {"0", "abc"}) {
        ViewerPeer peer({id, "s"});
        peer.send(6, 255, {255});
        peer.send(4, 255, {8});
        peer.closeSending();
        EXPECT_TRUE(peer.drain().empty()) << id;
        EXPECT_EQ(peer.waitExit(), 0) << id;
    }
}

TEST(VistrelLink, BrokenLinkEndsTheViewerWithStatusZero)
{
    ViewerPeer peer({"1", "s"});
    cameraOf(peer, 1); // up and running
    peer.closeSending();
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(VistrelLink, CameraOfWrongLengthBreaksTheLink)
{
    ViewerPeer peer({"1", "s"});
    peer.send(0, 1, Bytes(27, 0));
    peer.send(6, 1, {1});
    EXPECT_TRUE(peer.drain().empty());
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(VistrelLink, UnknownMessagesAreDiscarded)
{
    ViewerPeer peer({"1", "s"});
    peer.send(30, 1, Bytes(130, 7));
    peer.send(9, 255, {});
    peer.send(200, 1, Bytes(64, 1));
    peer.send(25, 1, Bytes(1, 9));
    peer.send(6, 1, {1});
    peer.closeSending();
    const std::vector<Msg> out = peer.drain();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 0);
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(VistrelSync, StateRequestGivesExactlyStateThenCamera)
{
    ViewerPeer peer({"1", "s"});
    peer.send(4, 1, {8});
    peer.closeSending();
    const std::vector<Msg> out = peer.drain();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].id, 5);
    EXPECT_EQ(out[0].vid, 8);
    EXPECT_EQ(out[0].payload, (Bytes{255, 0})); // no layer, default scene
    EXPECT_EQ(out[1].id, 0);
    EXPECT_EQ(out[1].vid, 8);
    EXPECT_EQ(out[1].payload.size(), 28u);
}

TEST(VistrelSync, StateRequestForAnotherViewerIsIgnored)
{
    ViewerPeer peer({"1", "s"});
    peer.send(4, 2, {8});
    peer.closeSending();
    EXPECT_TRUE(peer.drain().empty());
}

TEST(VistrelScene, URLMessageLoadsAFileSceneAndAFailedLoadKeepsTheOldURL)
{
    testsupport::TempDir data;
    const std::string url = writeScene(data);
    ViewerPeer peer({"1", "s"});
    peer.send(1, 255, text(url));
    peer.send(4, 1, {1});
    peer.send(1, 255, text("file://" + data.file("missing.iv")));
    peer.send(4, 1, {1});
    peer.send(1, 255, text("FILE://" + data.file("scene.iv")));
    peer.send(4, 1, {1});
    peer.closeSending();
    const std::vector<Msg> out = peer.drain();
    Bytes expected{255, 1};
    expected.insert(expected.end(), url.begin(), url.end());
    expected.push_back(0);
    int states = 0;
    for (const Msg &m : out) {
        if (m.id != 5)
            continue;
        ++states;
        EXPECT_EQ(m.payload, expected);
        EXPECT_EQ(m.payload.size(), url.size() + 3);
    }
    EXPECT_EQ(states, 3);
    // The scene's relative texture was copied into the texture directory.
    EXPECT_EQ(testsupport::readFile(peer.dir().path() + "/textures/tex.rgb"), "texture bytes");
    EXPECT_EQ(peer.waitExit(), 0);
}

TEST(VistrelScene, MasterDoesNotAnnounceAURLItReceived)
{
    testsupport::TempDir data;
    const std::string url = writeScene(data);
    ViewerPeer peer({"1", "m"});
    peer.send(1, 255, text(url));
    peer.send(4, 1, {1});
    peer.closeSending();
    int states = 0;
    for (const Msg &m : peer.drain()) {
        EXPECT_NE(m.id, 1);
        if (m.id == 5) {
            ++states;
            EXPECT_EQ(m.payload[1], 1);
        }
    }
    EXPECT_EQ(states, 1);
}

TEST(VistrelScene, MasterAnnouncesTheCommandLineURLEvenWhenItFails)
{
    testsupport::TempDir data;
    const std::string url = "file://" + data.file("absent.iv");
    ViewerPeer peer({"2", "m", url, "ignored"});
    Msg m;
    ASSERT_TRUE(peer.receiveID(1, m));
    EXPECT_EQ(m.vid, 255);
    EXPECT_EQ(m.payload, text(url));
    // The failed load left the URL and the scene kind as they were.
    peer.send(4, 2, {2});
    ASSERT_TRUE(peer.receiveID(5, m));
    EXPECT_EQ(m.payload, (Bytes{255, 0}));
}

// A scene that fills the view with pure red wherever the camera stands: the inside of a sphere
// far larger than any scene the viewer showed before.
std::string writeRedScene(const testsupport::TempDir &dir)
{
    testsupport::writeFile(dir.file("red.iv"), "#Inventor V2.1 ascii\n"
                                               "Selection {\n"
                                               "  LightModel { model BASE_COLOR }\n"
                                               "  BaseColor { rgb 1 0 0 }\n"
                                               "  ShapeHints { vertexOrdering UNKNOWN_ORDERING }\n"
                                               "  Sphere { radius 1e6 }\n"
                                               "}\n");
    return "file://" + dir.file("red.iv");
}

bool near(const unsigned char *p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - b) <= 3;
}

// Share of the middle of the window (inside the render area) in pure red, in percent, once it
// passes half or after many captures.
int redPercent(const std::string &app)
{
    int percent = 0;
    for (int attempt = 0; attempt < 100 && percent <= 50; ++attempt) {
        if (attempt > 0)
            usleep(200000);
        viewertest::Image img;
        if (!viewertest::captureWindow(app, img))
            return -1;
        int red = 0, total = 0;
        for (int y = img.height / 4; y < 3 * img.height / 4; ++y)
            for (int x = img.width / 4; x < 3 * img.width / 4; ++x, ++total)
                red += near(img.at(x, y), 255, 0, 0) ? 1 : 0;
        percent = total > 0 ? 100 * red / total : 0;
    }
    return percent;
}

// A new-area message (ID 3) for a 15-minute tile at 71 W, 42 N, addressed to every viewer.
Bytes newArea()
{
    return Bytes{0x10, 0xA4, 0x09, 0xD8, 0, 15, 0, 15};
}

// A scene that holds a translate dragger of its own gives way to the next scenes: its clean-up
// touches only the draggers the viewer gave a callback.
TEST(VistrelScene, SceneWithItsOwnDraggerGivesWayToTheNextScenes)
{
    testsupport::TempDir data;
    testsupport::writeFile(data.file("dragger.iv"),
                           "#Inventor V2.1 ascii\nSelection { Translate1Dragger { } }\n");
    const std::string red = writeRedScene(data);
    const std::string app = uniqueName("own_dragger");
    ViewerPeer peer({"1", "s"}, {}, app, "+300+450");
    peer.send(1, 255, text("file://" + data.file("dragger.iv")));
    peer.send(3, 255, newArea());
    peer.send(1, 255, text(red));
    peer.send(4, 1, {1});
    Msg m;
    ASSERT_TRUE(peer.receiveID(5, m)) << peer.errorOutput();
    EXPECT_EQ(m.payload[1], 1); // the last scene came from a URL
    EXPECT_GT(redPercent(app), 50);
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0) << peer.errorOutput();
}

// The weather slice's handles are translate draggers too: a new area, twice, while the slice is
// shown.
TEST(VistrelScene, NewAreasWhileTheWeatherSliceIsShown)
{
    testsupport::TempDir data;
    const std::string file = data.file("storm.v5d");
    const std::string mk = std::string(GIS_BIN_DIR) + "/mkv5d " + file + " 8 10 4 2";
    ASSERT_EQ(std::system(mk.c_str()), 0);
    testsupport::writeFile(data.file("weather.iv"),
                           "#Inventor V2.1 ascii\n"
                           "Selection {\n"
                           "DEF GIS_Origin Info { string \"71:0:0,42:30:0 0\" }\n"
                           "DEF GIS_Bounds Info { string \"71:0:0,42:30:0 70:45:0,42:15:0 \" }\n"
                           "DEF GIS_Scale Info { string \"3600 3600 1\" }\n"
                           "DEF GIS_V5DFile Info { string \"" +
                               file +
                               "\" }\n"
                               "Cube {}\n"
                               "}\n");
    const std::string red = writeRedScene(data);
    const std::string app = uniqueName("weather_slice");
    ViewerPeer peer({"1", "s"}, {{"GIS_TRACE", "1"}}, app, "+300+450");
    peer.send(1, 255, text("file://" + data.file("weather.iv")));
    peer.send(21, 1, {0});
    peer.send(3, 255, newArea());
    peer.send(3, 255, newArea());
    peer.send(1, 255, text(red));
    peer.send(4, 1, {1});
    Msg m;
    ASSERT_TRUE(peer.receiveID(5, m)) << peer.errorOutput();
    EXPECT_EQ(m.payload[1], 1);
    EXPECT_NE(peer.errorOutput().find("id=21 vid=1 len=1 received, executed"), std::string::npos)
        << peer.errorOutput();
    EXPECT_GT(redPercent(app), 50);
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0) << peer.errorOutput();
}

TEST(VistrelSync, DraggerMessageMovesTheNamedDragger)
{
    testsupport::TempDir data;
    const std::string url = writeScene(data);
    ViewerPeer peer({"1", "s", url});
    Bytes drag{3};
    const Bytes x = floats({2.5f});
    drag.insert(drag.end(), x.begin(), x.end());
    peer.send(7, 255, drag);
    peer.send(7, 255, Bytes{9, 0, 0, 0, 0}); // no such dragger
    peer.send(4, 1, {1});
    peer.closeSending();
    const std::vector<Msg> out = peer.drain();
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].id, 5);
    EXPECT_EQ(out[1].id, 7);
    EXPECT_EQ(out[1].vid, 255);
    EXPECT_EQ(out[1].payload, drag);
    EXPECT_EQ(out[2].id, 0);
}

TEST(VistrelSync, AddressedCameraIsCopiedExactly)
{
    ViewerPeer peer({"1", "s"});
    const float s = std::sin(0.35f), c = std::cos(0.35f);
    const float n = std::sqrt(0.3f * 0.3f + 0.8f * 0.8f + 0.1f * 0.1f);
    const std::vector<float> camera{1.5f,         -2.25f,       300.0f, 0.3f / n * s,
                                    0.8f / n * s, 0.1f / n * s, c};
    peer.send(0, 1, floats(camera));
    const Bytes got = cameraOf(peer, 1);
    for (std::size_t i = 0; i < camera.size(); ++i)
        EXPECT_NEAR(floatAt(got, 4 * i), camera[i], 1e-5) << i;
}

TEST(VistrelSync, AnotherViewersCameraKeepsHeightAndTilts)
{
    ViewerPeer peer({"1", "s"});
    const Bytes before = cameraOf(peer, 1);

    // Turned about the vertical only: the same angle to the vertical as a level camera.
    const float h = 0.25f;
    const std::vector<float> level{10.0f, 77.0f, -20.0f, 0.0f, std::sin(h), 0.0f, std::cos(h)};
    peer.send(0, 1, floats({0, 0, 0, 0, 0, 0, 1})); // level the camera first
    peer.send(0, 2, floats(level));
    const Bytes first = cameraOf(peer, 1);
    EXPECT_FLOAT_EQ(floatAt(first, 0), 10.0f);
    EXPECT_FLOAT_EQ(floatAt(first, 4), 0.0f); // the addressed camera's height, not 77
    EXPECT_FLOAT_EQ(floatAt(first, 8), -20.0f);
    for (int i = 3; i < 7; ++i)
        EXPECT_NEAR(floatAt(first, 4 * i), level[i], 1e-5) << i;

    // Pitched down: the camera takes the orientation and is then tilted by the difference of
    // the angles to the vertical (in the platform's direction).
    const float p = 0.2f;
    const std::vector<float> pitched{5.0f, 500.0f, 6.0f, std::sin(p), 0.0f, 0.0f, std::cos(p)};
    const double oldAngle = angleToVertical(first);
    const double newAngle = angleToVertical(floats(pitched));
    peer.send(0, 4, floats(pitched));
    const Bytes second = cameraOf(peer, 1);
    EXPECT_FLOAT_EQ(floatAt(second, 0), 5.0f);
    EXPECT_FLOAT_EQ(floatAt(second, 4), 0.0f);
    EXPECT_FLOAT_EQ(floatAt(second, 8), 6.0f);
    const double angle = angleToVertical(second);
    const double oneWay = std::fabs(angle - oldAngle);
    const double otherWay = std::fabs(angle - (2 * newAngle - oldAngle));
    EXPECT_LT(std::min(oneWay, otherWay), 1e-3) << angle << " " << oldAngle << " " << newAngle;
    EXPECT_GT(std::fabs(newAngle - oldAngle), 0.1);
    (void)before;
}

TEST(VistrelSync, CameraWithoutRotationIsIgnored)
{
    ViewerPeer peer({"1", "s"});
    const Bytes before = cameraOf(peer, 1);
    peer.send(0, 1, floats({1, 2, 3, 0, 0, 0, 0}));
    peer.send(0, 1, floats({NAN, 2, 3, 0, 0, 0, 1}));
    EXPECT_EQ(cameraOf(peer, 1), before);
}

TEST(VistrelTrace, TraceWritesOneLinePerMessage)
{
    ViewerPeer peer({"1", "s"}, {{"GIS_TRACE", "1"}});
    peer.send(30, 1, Bytes(3, 0));
    peer.send(6, 1, {1});
    peer.closeSending();
    EXPECT_EQ(peer.drain().size(), 1u);
    EXPECT_EQ(peer.waitExit(), 0);
    const std::string err = peer.errorOutput();
    EXPECT_NE(err.find("vistrel[1]: id=30 vid=1 len=3 received, discarded (no handler)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vistrel[1]: id=6 vid=1 len=1 received, executed (addressed)"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("vistrel[1]: id=0 vid=1 len=28 sent"), std::string::npos) << err;
}

TEST(VistrelTrace, SilentWithoutTrace)
{
    ViewerPeer peer({"1", "s"}, {{"GIS_TRACE", ""}});
    peer.send(6, 1, {1});
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0);
    EXPECT_EQ(peer.errorOutput().find("vistrel[1]"), std::string::npos);
}

struct MalformedRow {
    const char *name;
    Bytes bytes;
    bool answers; // the link stays usable: the following quick synchronisation is answered
};

TEST(VistrelLink, MalformedMessagesNeverCrashTheViewer)
{
    const auto raw = [](std::int32_t wireLength, unsigned char id) {
        Bytes b{0, 0, 0, 31};
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<unsigned char>(wireLength >> shift));
        b.push_back(id);
        b.push_back(1);
        return b;
    };
    const MalformedRow rows[] = {
        {"empty URL", testsupport::frame(1, 255, {}), true},
        {"empty state", testsupport::frame(5, 1, {}), true},
        {"one-byte state", testsupport::frame(5, 1, {3}), true},
        {"URL state without URL", testsupport::frame(5, 1, {0, 1}), true},
        {"short world state", testsupport::frame(5, 1, {0, 3, 1, 2}), true},
        {"unknown kind", testsupport::frame(5, 1, {7, 9, 9}), true},
        {"layer of two bytes", testsupport::frame(2, 1, {1, 2}), false},
        {"dragger of four bytes", testsupport::frame(7, 255, {1, 2, 3, 4}), false},
        {"empty quick synchronisation", testsupport::frame(6, 1, {}), false},
        {"negative length", raw(1, 6), false},
        {"huge length", raw(0x7fffffff, 1), false},
        {"header cut short", Bytes{0, 0, 0, 31, 0}, false},
    };
    for (const MalformedRow &row : rows) {
        ViewerPeer peer({"1", "s"});
        peer.sendRaw(row.bytes);
        if (row.bytes.size() >= 10)
            peer.send(6, 1, {1});
        peer.closeSending();
        const std::vector<Msg> out = peer.drain();
        EXPECT_EQ(out.size(), row.answers ? 1u : 0u) << row.name;
        EXPECT_EQ(peer.waitExit(), 0) << row.name;
    }
}

TEST(VistrelScreen, DefaultSceneShowsTheTextOnBlueGrey)
{
    const std::string app = uniqueName("pixels");
    // A corner of the screen that no other test uses, so that nothing covers the window.
    ViewerPeer peer({"1", "m"}, {}, app, "+780+560");
    Msg m;
    ASSERT_TRUE(peer.receive(m)); // drawn at least once
    // The middle of the window lies inside the render area, away from the decorations.
    int background = 0, other = 0, total = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        viewertest::Image img;
        ASSERT_TRUE(viewertest::captureWindow(app, img));
        background = other = total = 0;
        for (int y = img.height / 4; y < 3 * img.height / 4; ++y) {
            for (int x = img.width / 4; x < 3 * img.width / 4; ++x) {
                ++total;
                if (near(img.at(x, y), 77, 102, 153))
                    ++background;
                else
                    ++other;
            }
        }
        if (background > total / 5 && other > total / 50)
            break;
        usleep(200000);
    }
    EXPECT_GT(background, total / 5) << "blue-grey background";
    EXPECT_GT(other, total / 50) << "the letters";
}

} // namespace

namespace {

// A state message (ID 5) of kind URL: layer, kind 1, the URL and its NUL.
Bytes urlState(unsigned char layer, const std::string &url)
{
    Bytes payload{layer, 1};
    payload.insert(payload.end(), url.begin(), url.end());
    payload.push_back(0);
    return payload;
}

} // namespace

TEST(VistrelRole, AnAddressedRoleMessageTurnsASlaveIntoAMaster)
{
    const std::string app = uniqueName("role");
    ViewerPeer peer({"2", "s"}, {}, app);
    EXPECT_EQ(viewertest::windowTitle(app), "GIS Slave Browser");
    // For another viewer: nothing changes. The answer to a state request shows that the
    // message before it has been executed.
    peer.send(8, 4, {0});
    peer.send(4, 2, {2});
    Msg m;
    ASSERT_TRUE(peer.receiveID(5, m));
    EXPECT_EQ(viewertest::windowTitle(app), "GIS Slave Browser");
    peer.send(8, 2, {0});
    peer.send(4, 2, {2});
    ASSERT_TRUE(peer.receiveID(5, m));
    EXPECT_EQ(viewertest::windowTitle(app), "GIS Master Browser");
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0) << peer.errorOutput();
}

TEST(VistrelRole, AFollowerTakesTheNewLeadersStateWithItsLayer)
{
    testsupport::TempDir data;
    testsupport::writeFile(data.file("a.iv"), "#Inventor V2.1 ascii\nSeparator { Cube {} }\n");
    testsupport::writeFile(data.file("b.iv"),
                           "#Inventor V2.1 ascii\nSelection {\n"
                           "DEF GIS_Root Info { string \"http://127.0.0.1:1\" }\n"
                           "DEF GIS_Texture Info { string \"MAP,Map\" }\n"
                           "DEF GIS_Texture Info { string \"SAT,Satellite Image\" }\n"
                           "Cube {}\n}\n");
    const std::string a = "file://" + data.file("a.iv");
    const std::string b = "file://" + data.file("b.iv");
    ViewerPeer peer({"1", "s"});
    peer.send(5, 1, urlState(255, a));
    // A second state is not a first one: ignored, as when a participant joins.
    peer.send(5, 1, urlState(1, b));
    peer.send(4, 1, {1});
    Msg m;
    ASSERT_TRUE(peer.receiveID(5, m));
    EXPECT_EQ(m.payload, urlState(255, a));

    // The master left: the next leader's state is taken, its layer included.
    peer.send(8, 1, {1});
    peer.send(5, 1, urlState(1, b));
    peer.send(4, 1, {1});
    ASSERT_TRUE(peer.receiveID(5, m));
    EXPECT_EQ(m.payload, urlState(1, b));
    peer.closeSending();
    peer.drain();
    EXPECT_EQ(peer.waitExit(), 0) << peer.errorOutput();
}
