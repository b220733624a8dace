// The viewer component's downloads in this process: the error dialog of a scene that cannot be
// fetched, and scenes and inline scenes read from an HTTP body.
#include <gtest/gtest.h>

#include "viewer/SoXtWebViewer.h"

#include "TestSupport.h"
#include "ViewerFixture.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSelection.h>
#include <Inventor/nodes/SoSeparator.h>

#include <X11/Shell.h>
#include <Xm/MessageB.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Every fetch goes through the download cache, which the viewer's start-up makes from
// GIS_CACHE_DIR: give this process one before any test fetches.
class CacheEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (std::getenv("GIS_CACHE_DIR") == nullptr) {
            dir = std::make_unique<testsupport::TempDir>();
            ::setenv("GIS_CACHE_DIR", dir->path().c_str(), 1);
        }
    }
    void TearDown() override { dir.reset(); }

private:
    std::unique_ptr<testsupport::TempDir> dir;
};

const auto *const cacheEnvironment = ::testing::AddGlobalTestEnvironment(new CacheEnvironment);

// The text of an XmString resource of w, its line separators as line feeds.
std::string xmText(Widget w, const char *resource)
{
    XmString s = nullptr;
    XtVaGetValues(w, resource, &s, nullptr);
    if (s == nullptr)
        return std::string();
    std::string out;
    XmStringContext context;
    if (XmStringInitContext(&context, s)) {
        char *text = nullptr;
        XmStringCharSet charset = nullptr;
        XmStringDirection direction;
        Boolean separator = False;
        while (XmStringGetNextSegment(context, &text, &charset, &direction, &separator)) {
            out += text != nullptr ? text : "";
            if (separator)
                out += '\n';
            XtFree(text);
            XtFree(charset);
        }
        XmStringFreeContext(context);
    }
    XmStringFree(s);
    return out;
}

class NetLoading : public viewertest::ViewerFixture<> {
protected:
    void SetUp() override
    {
        SoXt::init("viewer_component_tests", "Inventor");
        makeViewer("netloading", CS_SLAVE, 1);
    }
};

TEST_F(NetLoading, UnreachableSceneShowsTheNetworkErrorAndKeepsTheScene)
{
    // A selection root, so that enabling picking raises no dialog of its own.
    testsupport::writeFile(dir.file("scene.iv"), "#Inventor V2.1 ascii\nSelection { Cube {} }\n");
    const std::string local = "file://" + dir.file("scene.iv");
    ASSERT_EQ(viewer->loadNewGraph(local.c_str()), 1);
    SoNode *scene = viewer->getSceneGraph();

    // Nobody listens on a port that was just free.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(testsupport::freeTcpPort()) + "/scene.iv";
    EXPECT_EQ(viewer->loadNewGraph(url.c_str()), 0);
    EXPECT_STREQ(viewer->currentURL.getString(), local.c_str());
    EXPECT_EQ(viewer->sceneKind, SCENE_URL);
    EXPECT_EQ(viewer->getSceneGraph(), scene);

    Widget dialog = XtNameToWidget(viewer->getWidget(), "*errorDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(xmText(dialog, XmNdialogTitle), "Network Error");
    EXPECT_EQ(xmText(dialog, XmNmessageString), "Unable to connect: Connection refused\n" + url);
}

TEST_F(NetLoading, CapitalFilePrefixGoesToTheFetcher)
{
    // Not a file URL, and not an HTTP one either: the fetcher refuses it with an empty detail.
    EXPECT_EQ(viewer->loadNewGraph("FILE:///whatever.iv"), 0);
    Widget dialog = XtNameToWidget(viewer->getWidget(), "*errorDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(xmText(dialog, XmNdialogTitle), "Network Error");
    EXPECT_EQ(xmText(dialog, XmNmessageString), "Invalid URL: \nFILE:///whatever.iv");
    EXPECT_EQ(viewer->sceneKind, SCENE_DEFAULT);
}

} // namespace
