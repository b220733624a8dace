// The viewer's role while it runs: a participant that takes the lead turns its viewers master,
// and the followers' viewers take the new leader's state.
#include "protocol/msgROLE.h"
#include "protocol/msgSYNCI.h"
#include "viewer/SoXtWebViewer.h"
#include "viewer/weather/SoXtVariableList.h"

#include <Xm/Xm.h>

void msgROLE::execute()
{
    if (!addressed)
        return;
    if (role == ROLE_MASTER)
        viewer->becomeMaster();
    else if (role == ROLE_FOLLOWER)
        viewer->followNewLeader();
}

void SoXtWebViewer::addMasterControls()
{
    addPushButton("L", changeLayerCB);
    // The variables of a weather file already open are offered at once.
    if (variableNames == nullptr)
        variableNames = new std::vector<std::string>{""};
    const std::vector<std::string> entries =
        variableNames->size() > 1 ? *variableNames : std::vector<std::string>{"(none)"};
    delete sliceList;
    delete isoList;
    sliceList = new SoXtVariableListForSlices(entries, this, getParentWidget(), nullptr, TRUE);
    isoList = new SoXtVariableListForIsos(entries, this, getParentWidget(), nullptr, TRUE);
    addPushButton("W", switchWindCB);
    addPushButton("A", toggleAnimationCB);
    addPushButton("V", nextVariableCB);
    addPushButton("I", isosurfaceCB);
}

void SoXtWebViewer::becomeMaster()
{
    if (contrStatus == CS_MASTER)
        return;
    contrStatus = CS_MASTER;
    setTitle("GIS Master Browser");
    setIconTitle("Master Browser");
    // A master steers itself; following a leader that is gone means nothing any more.
    synchMode = 1;
    setViewing(TRUE);
    // The window keeps its size: the followers' windows show the same picture only when the
    // render areas match, and new buttons and dialogs would otherwise make the shell grow.
    Widget shell = getShellWidget();
    Dimension width = 0, height = 0;
    if (shell != nullptr)
        XtVaGetValues(shell, XmNwidth, &width, XmNheight, &height, nullptr);
    if (synchButton != nullptr) {
        removeAppPushButton(synchButton);
        XtDestroyWidget(synchButton);
        synchButton = nullptr;
    }
    addMasterControls();
    if (shell != nullptr && width > 0 && height > 0)
        XtVaSetValues(shell, XmNwidth, width, XmNheight, height, nullptr);
}

void SoXtWebViewer::followNewLeader()
{
    ViewerMsg *handler = nullptr;
    if (protocol.getMsgType(MSG_SYNCI, handler) == PS_OK && handler != nullptr)
        static_cast<msgSYNCI *>(handler)->firstSynch = 1;
}
