// Picking on the scene and the feature queries of a picked point.
#include "viewer/SoXtWebViewer.h"

#include "viewer/FeatureQuery.h"
#include "viewer/dialogs/SoXtDBInfoList.h"
#include "viewer/gis/Area.h"
#include "viewer/net/URL.h"
#include "viewer/net/WebNode.h"

#include <Inventor/SoPath.h>
#include <Inventor/SoPickedPoint.h>
#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSelection.h>

#include <Xm/List.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

// What a query's completion needs: the viewer, which feature was asked for, and the URL as
// requested (the error detail when the fetcher could not make sense of it).
struct AnswerUD {
    SoXtWebViewer *viewer;
    int feature;
    std::string url;
};

int SoXtWebViewer::enablePick()
{
    SoNode *root = getSceneGraph();
    if (root == nullptr || !root->isOfType(SoSelection::getClassTypeId())) {
        SoXt::createSimpleErrorDialog(getWidget(), "Picking Initialization Warrning",
                                      "Picking not enabled", "SoSelection should be a graph root");
        return 0;
    }
    SoSelection *selection = static_cast<SoSelection *>(root);
    selection->deselectAll();
    selection->policy = SoSelection::SINGLE;
    selection->setPickFilterCallback(pickObjectCB, this, TRUE);
    return 1;
}

SoPath *SoXtWebViewer::pickObjectCB(void *data, const SoPickedPoint *pick)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    if (pick == nullptr)
        return nullptr;
    const SbVec3f &p = pick->getPoint();
    GeoPoint point;
    if (!featurequery::sceneToGeo(p[0], p[1], p[2], v->sceneOrigin(), v->lonScale, v->latScale,
                                  v->heightScale, point))
        return nullptr;

    // The dragger of a slider handles picks on it.
    const SoPath *path = pick->getPath();
    for (int i = 0; path != nullptr && i < path->getLength(); ++i)
        if (path->getNode(i)->getName() == "GIS_Slider")
            return nullptr;

    Area *area = v->areaContaining(point);
    if (area != nullptr)
        area->dump();
    if (viewerenv::traceEnabled())
        std::fprintf(stderr, "vistrel[%u]: pick %s%s%s\n", v->vID, point.toString().c_str(),
                     area != nullptr ? " in area " : "", area != nullptr ? area->name.c_str() : "");
    v->queryDataBase(point);
    // Nothing is ever selected: a pick only asks the database.
    return nullptr;
}

Area *SoXtWebViewer::areaContaining(const GeoPoint &point) const
{
    for (Area *a : areas)
        if (a->IsInside(point))
            return a;
    return nullptr;
}

int SoXtWebViewer::queryDataBase(const GeoPoint &point)
{
    delete dbInfoList;
    dbInfoList =
        new SoXtDBInfoList(std::vector<std::string>(), this, getParentWidget(), nullptr, TRUE);
    dbInfoList->show();

    // The answers come through the Xt loop of this viewer.
    WebNode::setAppContext(SoXt::getAppContext());
    const char *base = featurequery::baseURL();
    for (int i = 0; i < FEATURE_COUNT; ++i) {
        char url[QUERY_URL_MAX];
        if (featurequery::buildQueryURL(url, sizeof url, base, point, i) != 0) {
            std::fprintf(stderr, "querydatabase: the query URL does not fit into %zu bytes\n",
                         QUERY_URL_MAX);
            return 1;
        }
        AnswerUD *record = new (std::nothrow) AnswerUD{this, i, url};
        if (record == nullptr)
            return 1;
        // The node belongs to answerCB from here on; it may already have run (cached answer,
        // or a fetch that failed at once).
        WebNode *node = new (std::nothrow) WebNode(url, &SoXtWebViewer::answerCB, record, 0);
        if (node == nullptr) {
            delete record;
            return 1;
        }
    }
    return 0;
}

void SoXtWebViewer::answerCB(WebNode *node, AnswerUD *record)
{
    SoXtWebViewer *v = record->viewer;
    if (node->errCode != 0) {
        const std::string detail =
            node->url != nullptr && node->url->valid ? node->url->text() : record->url;
        SoXt::createSimpleErrorDialog(v->getWidget(), "Downloading Error", node->getErrMsg(),
                                      detail.c_str());
    } else {
        char name[FEATURE_NAME_MAX] = "";
        int distance = -1;
        if (node->data != nullptr && node->length >= 8) {
            node->dataTaken = true;
            distance = findTheNearest(reinterpret_cast<char *>(node->data), node->length, name);
            std::free(node->data);
            node->data = nullptr;
        }
        std::string line = featurequery::answerLine(record->feature, distance, name);
        if (viewerenv::traceEnabled())
            std::fprintf(stderr, "vistrel[%u]: feature answer: %s", v->vID, line.c_str());
        // One list item per answer: the line's own end would show as a second, empty line.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        if (v->dbInfoList != nullptr) {
            XmString item = XmStringCreateLocalized(const_cast<char *>(line.c_str()));
            XmListAddItemUnselected(v->dbInfoList->list, item, 1);
            XmStringFree(item);
        }
    }
    delete node;
    delete record;
}

int SoXtWebViewer::findTheNearest(char *body, int length, char *name)
{
    return featurequery::findTheNearest(body, length, name);
}
