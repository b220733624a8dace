// A viewer component in the test process: its own application shell on the X server, one end of
// a socket pair as its control link, an empty selection as its scene.
#pragma once

#include <gtest/gtest.h>

#include "protocol/msgCAMP.h"
#include "viewer/SoXtWebViewer.h"

#include "TestSupport.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSelection.h>

#include <X11/Shell.h>
#include <Xm/Xm.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace viewertest {

template <class Viewer = SoXtWebViewer> class ViewerFixture : public ::testing::Test {
protected:
    // Creates the shell at x, y (away from the top left corner, where other tests' windows are:
    // the error dialogs of failed loads are centred on this shell) and the viewer in it.
    // Textures go below the test's directory. scene, when given, is shown instead of an empty
    // selection.
    void makeViewer(const char *shellName, ContrStatus mode, unsigned char vid,
                    SoSelection *scene = nullptr, Position x = 800, Position y = 0)
    {
        ::setenv("GIS_TEXTURE_DIR", (dir.path() + "/tex").c_str(), 1);
        Arg args[4];
        XtSetArg(args[0], XmNx, x);
        XtSetArg(args[1], XmNy, y);
        XtSetArg(args[2], XmNwidth, 400);
        XtSetArg(args[3], XmNheight, 300);
        shell = XtAppCreateShell(shellName, "Inventor", applicationShellWidgetClass,
                                 SoXt::getDisplay(), args, 4);
        viewer = new Viewer(link.a, vid, mode, shell, nullptr, TRUE, SoXtFullViewer::BUILD_ALL,
                            SoXtViewer::BROWSER);
        root = scene != nullptr ? scene : new SoSelection;
        // The one reference that vistrel's main holds on the scene shown.
        root->ref();
        viewer->setSceneGraph(root);
    }

    void TearDown() override
    {
        SoNode *current = viewer != nullptr ? viewer->getSceneGraph() : nullptr;
        delete viewer;
        viewer = nullptr;
        if (current != nullptr)
            current->unref();
        if (shell != nullptr)
            XtDestroyWidget(shell);
        shell = nullptr;
    }

    // Frames the viewer wrote so far; all have arrived, as its writes are synchronous.
    std::vector<testsupport::Frame> written()
    {
        std::vector<testsupport::Frame> out;
        const int fd = link.b.get_handle();
        while (testsupport::pendingBytes(fd) >= 10) {
            testsupport::Frame f = testsupport::readFrame(fd);
            if (!f.ok)
                break;
            out.push_back(std::move(f));
        }
        return out;
    }

    // The same as (ID, payload) pairs.
    std::vector<std::pair<int, testsupport::Bytes>> sent()
    {
        std::vector<std::pair<int, testsupport::Bytes>> out;
        for (testsupport::Frame &f : written())
            out.emplace_back(f.msgID, std::move(f.payload));
        return out;
    }

    // The same without cameras (a master sends one on every redraw).
    std::vector<std::pair<int, testsupport::Bytes>> sentWithoutCameras()
    {
        std::vector<std::pair<int, testsupport::Bytes>> out;
        for (auto &m : sent())
            if (m.first != MSG_CAMP)
                out.push_back(std::move(m));
        return out;
    }

    testsupport::TempDir dir;
    testsupport::LocalPair link;
    Widget shell = nullptr;
    Viewer *viewer = nullptr;
    SoSelection *root = nullptr;
};

} // namespace viewertest
