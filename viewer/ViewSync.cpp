// View synchronisation: state publication, quick synchronisation, draggers and the slave toggle.
#include "viewer/SoXtWebViewer.h"

#include "protocol/msgCAMP.h"
#include "protocol/msgDRAG.h"
#include "protocol/msgQSYNC.h"
#include "protocol/msgSYNCI.h"

#include <Inventor/actions/SoSearchAction.h>
#include <Inventor/draggers/SoTranslate1Dragger.h>

#include <cstdio>

namespace {

// The index of a dragger named "dragger_<n>"; false for any other name.
bool draggerIndex(const SoNode *node, int &index)
{
    return std::sscanf(node->getName().getString(), "dragger_%d", &index) == 1;
}

} // namespace

std::vector<SoTranslate1Dragger *> SoXtWebViewer::sceneDraggers(SoNode *root)
{
    std::vector<SoTranslate1Dragger *> out;
    if (root == nullptr)
        return out;
    SoSearchAction search;
    search.setType(SoTranslate1Dragger::getClassTypeId(), TRUE);
    search.setInterest(SoSearchAction::ALL);
    search.setSearchingAll(TRUE);
    search.apply(root);
    const SoPathList &paths = search.getPaths();
    for (int i = 0; i < paths.getLength(); ++i)
        out.push_back(static_cast<SoTranslate1Dragger *>(paths[i]->getTail()));
    return out;
}

void SoXtWebViewer::announceDragger(SoTranslate1Dragger *dragger)
{
    int index;
    ViewerMsg *drag = nullptr;
    if (!draggerIndex(dragger, index) || protocol.getMsgType(MSG_DRAG, drag) != PS_OK)
        return;
    const DragRecord record{static_cast<unsigned char>(index), dragger->translation.getValue()[0]};
    drag->set(&record);
    protocol.sendMsg(MSG_DRAG);
}

void SoXtWebViewer::sendSynchro(const unsigned char &vid)
{
    protocol.sendMsg(MSG_SYNCI, vid);
    for (SoTranslate1Dragger *dragger : sceneDraggers(getSceneGraph()))
        announceDragger(dragger);
    // The weather display too, so that a viewer brought in step (a new one, or a follower of a
    // new leader) shows what this one shows.
    publishWeather(vid);
    protocol.sendMsg(MSG_CAMP, vid);
}

void SoXtWebViewer::sendQuickSynchro()
{
    protocol.sendMsg(MSG_CAMP);
}

void SoXtWebViewer::draggerMovedCB(void *data, SoDragger *d)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    if (v->contrStatus != CS_SLAVE && d->isOfType(SoTranslate1Dragger::getClassTypeId()))
        v->announceDragger(static_cast<SoTranslate1Dragger *>(d));
}

void SoXtWebViewer::toggleSynchModeCB(Widget, XtPointer data, XtPointer)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    v->synchMode = v->synchMode != 0 ? 0 : 1;
    v->setViewing(v->synchMode == 0 ? TRUE : FALSE);
    if (v->synchMode == 1)
        v->protocol.sendMsg(MSG_QSYNC);
}
