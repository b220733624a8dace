// The viewer's weather display: the weather file, slice, isosurfaces, wind arrows and buttons.
#include "viewer/SoXtWebViewer.h"

#include "protocol/msgANIMATE.h"
#include "protocol/msgMOVEPL.h"
#include "protocol/msgSHOWISO.h"
#include "protocol/msgSHOWSLICE.h"
#include "protocol/msgSHOWWIND.h"
#include "viewer/WeatherScene.h"
#include "viewer/weather/SoIsosurface.h"
#include "viewer/weather/SoPlane.h"
#include "viewer/weather/SoVectors.h"
#include "viewer/weather/SoXtVariableList.h"
#include "viewer/weather/WeatherViewerLink.h"

#include <Inventor/Xt/SoXt.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoSwitch.h>
#include <Inventor/nodes/SoTranslation.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

// The fixed isosurface level of a variable, or false when the variable has none to show.
// Indices without an entry use the level asked for.
bool isoLevelFor(int var, float &level)
{
    // Indices 0 and 4 are refused, and 1, 2, 3, 5 and 6 override the level asked for. Any other
    // index, negative ones included, returns true with the level unchanged.
    switch (var) {
    case 0:
    case 4:
        return false;
    case 1:
        level = 30.0f;
        break;
    case 2:
        level = 11.3f;
        break;
    case 3:
        level = 0.0f;
        break;
    case 5:
        level = 0.01f;
        break;
    case 6:
        level = 0.1f;
        break;
    default:
        break;
    }
    return true;
}

// The wind arrows are made of these three variables.
constexpr int windVariables[3] = {1, 2, 3};

} // namespace

bool viewerIsSlave(const SoXtWebViewer *viewer)
{
    return viewer->contrStatus == CS_SLAVE;
}

void viewerSendPlaneMove(SoXtWebViewer *viewer, float position, const char *nodeName)
{
    // A move made while received messages run is the other master's, not this one's.
    if (viewer->contrStatus != CS_MASTER || viewer->localChange != 1)
        return;
    ViewerMsg *handler = nullptr;
    if (viewer->protocol.getMsgType(MSG_MOVEPL, handler) != PS_OK)
        return;
    // The record points at the local position and name, so it is valid only during this call; the
    // message is sent only when set accepts the record.
    const MovePlaneRecord record{&position, nodeName};
    if (handler->set(&record) == 0)
        viewer->protocol.sendMsg(MSG_MOVEPL);
}

void SoXtWebViewer::setV5DFile(const std::string &path)
{
    auto refuse = [&]() {
        const std::string text = path + " is not a valid V5D file!";
        SoXt::createSimpleErrorDialog(getParentWidget(), "V5D File Error", text.c_str());
    };
    // Opened aside, so that a bad file leaves the one shown (and its descriptor) intact.
    std::unique_ptr<v5dstruct> opened(new v5dstruct);
    // The unique_ptr deletes opened on every return. On success its contents have first been
    // assigned to weatherFile.
    if (v5dOpenFile(path.c_str(), opened.get()) == nullptr) {
        refuse();
        return;
    }
    // Every count below sizes a buffer or bounds a loop of the display: a file beyond its
    // limits is refused as a whole and the one shown stays.
    const std::string violation = weather::displayLimitsViolation(*opened);
    if (!violation.empty()) {
        std::fprintf(stderr, "setv5dfile: %s: %s\n", path.c_str(), violation.c_str());
        v5dCloseFile(opened.get());
        refuse();
        return;
    }
    // The file shown is closed only when its OpenMode is 'r'.
    if (weatherFile.OpenMode == 'r')
        v5dCloseFile(&weatherFile);
    weatherFile = *opened;

    // Display state restarts for the new file. currentVariable is kept, which is why
    // refreshWeather checks it against varCount. The level count is taken from variable 0.
    windShown = 0;
    timeStep = 0;
    isoVariable = -1;
    isoShown = 0;
    varCount = weatherFile.NumVars;
    levelCount = weatherFile.NumLevels[0];
    rowCount = weatherFile.NumRows;
    columnCount = weatherFile.NumColumns;

    // Entry 0 is "(none)", so list position i + 1 stands for variable i.
    std::vector<std::string> entries{"(none)"};
    for (int i = 0; i < varCount; ++i)
        entries.emplace_back(weatherFile.VarName[i]);
    // variableNames is allocated for the first file and overwritten for later ones.
    if (variableNames == nullptr)
        variableNames = new std::vector<std::string>;
    *variableNames = entries;

    // A slave has no dialogs: it follows the master's choices.
    if (contrStatus == CS_MASTER) {
        // The old dialogs are deleted and rebuilt so that their lists match the new file.
        delete sliceList;
        delete isoList;
        sliceList = new SoXtVariableListForSlices(entries, this, getParentWidget(), nullptr, TRUE);
        isoList = new SoXtVariableListForIsos(entries, this, getParentWidget(), nullptr, TRUE);
    }
}

void SoXtWebViewer::switchVariableTo(int var)
{
    // -1 means no slice; any other index outside the file is dropped before anything is sent.
    if (var != -1 && (var < 0 || var >= varCount))
        return;
    if (contrStatus == CS_MASTER && localChange == 1) {
        ViewerMsg *handler = nullptr;
        if (protocol.getMsgType(MSG_SHOWSLICE, handler) == PS_OK) {
            // -1 goes out as 255 in the one byte.
            const unsigned char b = static_cast<unsigned char>(var);
            handler->set(&b);
            protocol.sendMsg(MSG_SHOWSLICE);
        }
    }
    if (var == -1) {
        removePlanes();
        currentVariable = -1;
        return;
    }
    SoGroup *root = weather::sceneRoot(this);
    if (root == nullptr)
        return;

    const std::vector<SoNode *> planes =
        weather::findNodes(root, "plane", SoPlane::getClassTypeId());
    std::vector<float> grid;
    // An existing slice is refilled; otherwise a new one is built at the current step.
    if (!planes.empty()) {
        // The slice is refilled from the first step; the animation brings it to its own.
        if (!weather::readGrid(this, 0, var, grid))
            return;
        for (SoNode *node : planes)
            static_cast<SoPlane *>(node)->setData(grid.data(), columnCount, levelCount, rowCount);
    } else {
        if (!weather::readGrid(this, timeStep, var, grid))
            return;
        const weather::Spacing s = weather::sliceSpacing(this);
        auto *holder = new SoSeparator;
        // removePlanes searches for the name "Hplane"; the translation lifts the slice to
        // volumeFloor.
        holder->setName("Hplane");
        auto *lift = new SoTranslation;
        lift->translation.setValue(0, static_cast<float>(volumeFloor), 0);
        auto *plane = new SoPlane(grid.data(), columnCount, levelCount, rowCount, this,
                                  SoPlaneable::HORIZONTAL, s.x, s.y, s.z);
        plane->construct();
        holder->addChild(lift);
        holder->addChild(plane);
        root->addChild(holder);
    }
    char text[128];
    // snprintf cuts the text to fit 128 bytes. The dialog also appears when the change arrives
    // from another viewer through msgSHOWSLICE.
    std::snprintf(text, sizeof text, "Displaying variable: %s (%d of %d)", weatherFile.VarName[var],
                  var + 1, varCount);
    SoXt::createSimpleErrorDialog(getParentWidget(), "Information", text);
    // This is reached only after the grid was read, so a failed read keeps the previous variable.
    currentVariable = var;
}

void SoXtWebViewer::showIsosurface(int var, float level)
{
    // For variables 0 and 4 nothing is sent and nothing is hidden.
    if (!isoLevelFor(var, level))
        return;
    if (contrStatus == CS_MASTER && localChange == 1) {
        ViewerMsg *handler = nullptr;
        if (protocol.getMsgType(MSG_SHOWISO, handler) == PS_OK) {
            const ShowIsoRecord record{&var, &level};
            handler->set(&record);
            protocol.sendMsg(MSG_SHOWISO);
        }
    }
    // Any index the file lacks (a sent -1 arrives as 255) hides the surfaces.
    const bool none = var < 0 || var >= varCount;
    SoGroup *root = weather::sceneRoot(this);
    if (root == nullptr)
        return;
    const std::vector<SoNode *> found =
        weather::findNodes(root, "isosurfaces", SoSwitch::getClassTypeId());
    // Only the first switch named "isosurfaces" is used.
    SoSwitch *surfaces = found.empty() ? nullptr : static_cast<SoSwitch *>(found.front());

    if (surfaces == nullptr && none)
        return;
    if (surfaces != nullptr && none) {
        surfaces->whichChild = SO_SWITCH_NONE;
        isoShown = 0;
        return;
    }
    // The switch is rebuilt when the variable differs from the one recorded in isoVariable.
    if (surfaces != nullptr && var != isoVariable) {
        root->removeChild(surfaces);
        surfaces = nullptr;
    }
    if (surfaces == nullptr) {
        surfaces = prepareIsosurfaces(var, level);
        if (surfaces == nullptr)
            return;
    }
    // Child t holds step t, so with 10 steps and timeStep 3, child 3 is shown; a step past the
    // children shows none.
    surfaces->whichChild = timeStep < surfaces->getNumChildren() ? timeStep : SO_SWITCH_NONE;
    isoVariable = var;
    isoLevel = level;
    isoShown = 1;
}

void SoXtWebViewer::publishWeather(const unsigned char &vid)
{
    // Nothing is published without a weather file.
    if (varCount == 0)
        return;
    ViewerMsg *handler = nullptr;
    if (protocol.getMsgType(MSG_SHOWSLICE, handler) == PS_OK) {
        // No slice (-1) goes out as 255.
        const unsigned char b = static_cast<unsigned char>(currentVariable);
        handler->set(&b);
        protocol.sendMsg(MSG_SHOWSLICE, vid);
    }
    // The isosurface is sent only while isoShown is set.
    if (isoShown != 0 && protocol.getMsgType(MSG_SHOWISO, handler) == PS_OK) {
        const ShowIsoRecord record{&isoVariable, &isoLevel};
        handler->set(&record);
        protocol.sendMsg(MSG_SHOWISO, vid);
    }
    // Wind and animation carry the payloads that their write methods take from this viewer.
    protocol.sendMsg(MSG_SHOWWIND, vid);
    protocol.sendMsg(MSG_ANIMATE, vid);
}

SoSwitch *SoXtWebViewer::prepareIsosurfaces(int var, float level)
{
    SoGroup *root = weather::sceneRoot(this);
    if (root == nullptr || var < 0 || var >= varCount)
        return nullptr;
    // The switch is built hidden; the caller picks the child for the current step.
    auto *surfaces = new SoSwitch;
    surfaces->whichChild = SO_SWITCH_NONE;
    const weather::Spacing s = weather::fullSpacing(this);
    std::vector<float> grid;
    // Keeping one child per time step, readable or not, keeps the child index equal to the step
    // index for refreshWeather and showIsosurface.
    for (int t = 0; t < weatherFile.NumTimes; ++t) {
        // A step that cannot be read stays empty, so that child t is still step t.
        auto *step = new SoSeparator;
        step->setName("isosurface");
        if (weather::readGrid(this, t, var, grid)) {
            auto *lift = new SoTranslation;
            lift->translation.setValue(0, static_cast<float>(volumeFloor), 0);
            step->addChild(lift);
            step->addChild(new SoIsosurface(grid.data(), columnCount, levelCount, rowCount, level,
                                            s.x, s.y, s.z));
        }
        surfaces->addChild(step);
    }
    root->addChild(surfaces);
    // The name lets findNodes find the switch again.
    surfaces->setName("isosurfaces");
    return surfaces;
}

void SoXtWebViewer::showWind(int on)
{
    SoGroup *root = weather::sceneRoot(this);
    // Turning wind off removes every "vectors" node that findNodes returns under the root.
    if (on == 0) {
        if (!windShown)
            return;
        if (root != nullptr)
            for (SoNode *node : weather::findNodes(root, "vectors", SoVectors::getClassTypeId()))
                root->removeChild(node);
        windShown = 0;
        return;
    }
    // The arrows need variables 1 to 3, so at least four variables; for example, a file with 3
    // variables shows no arrows.
    if (windShown || root == nullptr || varCount <= windVariables[2])
        return;
    std::vector<float> u, v, w;
    // Step 0 is read here; refreshWeather moves the arrows to later steps while animating.
    if (!weather::readGrid(this, 0, windVariables[0], u) ||
        !weather::readGrid(this, 0, windVariables[1], v) ||
        !weather::readGrid(this, 0, windVariables[2], w))
        return;
    // windShown is set only after all three grids were read, so a failed read leaves wind off.
    windShown = 1;
    const weather::Spacing s = weather::fullSpacing(this);
    auto *arrows = new SoVectors(u.data(), v.data(), w.data(), columnCount, levelCount, rowCount,
                                 this, SoPlaneable::NORMAL_X, s.x, s.y, s.z);
    arrows->construct();
    root->addChild(arrows);
}

void SoXtWebViewer::removePlanes()
{
    SoGroup *root = weather::sceneRoot(this);
    if (root == nullptr)
        return;
    // Removes every slice holder that switchVariableTo made.
    for (SoNode *node : weather::findNodes(root, "Hplane", SoSeparator::getClassTypeId()))
        root->removeChild(node);
}

void SoXtWebViewer::switchWindCB(Widget, XtPointer data, XtPointer)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    // The local toggle needs a file, but a master sends MSG_SHOWWIND in any case, with windShown
    // as its payload.
    if (v->varCount > 0)
        v->showWind(v->windShown ? 0 : 1);
    if (v->contrStatus == CS_MASTER)
        v->protocol.sendMsg(MSG_SHOWWIND);
}

void SoXtWebViewer::toggleAnimationCB(Widget, XtPointer data, XtPointer)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    // Same pattern: the toggle needs a file, and a master broadcasts its step and running flag
    // regardless.
    if (v->varCount > 0)
        v->animating = v->animating ? 0 : 1;
    if (v->contrStatus == CS_MASTER)
        v->protocol.sendMsg(MSG_ANIMATE);
}

void SoXtWebViewer::nextVariableCB(Widget, XtPointer data, XtPointer)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    // The dialogs are built only by setV5DFile on a master, so elsewhere, or before a file, the
    // button does nothing.
    if (v->sliceList != nullptr)
        v->sliceList->show();
}

void SoXtWebViewer::isosurfaceCB(Widget, XtPointer data, XtPointer)
{
    SoXtWebViewer *v = static_cast<SoXtWebViewer *>(data);
    // Opens the isosurface dialog, likewise only when it exists.
    if (v->isoList != nullptr)
        v->isoList->show();
}

// --- messages 20 to 24: payloads taken from the viewer and execution ---

int msgANIMATE::write(const Stream &stream)
{
    // The step and the running flag share one byte. With ANIMATE_RUNNING as R, step 5 running is
    // sent as R + 5 and step 5 paused as 5.
    state =
        static_cast<unsigned char>(viewer->timeStep + (viewer->animating ? ANIMATE_RUNNING : 0));
    return sendFrame(stream, &state, 1);
}

namespace {

// The weather file of a scene opens once its terrain is in: a weather message received before
// runs again once it is in. `restore` puts back the values it was received with, since the
// handler may have read other messages of its kind meanwhile.
template <class M> bool waitForTerrain(M *m, std::function<void()> restore)
{
    // Returns false when no terrain is loading, so the caller runs the message at once.
    if (!m->viewer->isLoadingTerrain())
        return false;
    // The deferred run restores the payload, marks the message addressed and calls execute again.
    m->viewer->whenTerrainReady([m, restore]() {
        restore();
        m->addressed = true;
        m->execute();
    });
    return true;
}

// The same for a message whose payload is the given fields.
template <class M, class... Field> bool waitForTerrain(M *m, Field M::*...fields)
{
    // Each field is saved as a pair of member pointer and current value, and the restore assigns
    // them back with a fold; for msgSHOWISO these are variable and level.
    return waitForTerrain(
        m, std::function<void()>(
               [m, saved = std::make_tuple(std::make_pair(fields, m->*fields)...)]() {
                   std::apply([m](const auto &...f) { ((m->*f.first = f.second), ...); }, saved);
               }));
}

} // namespace

void msgANIMATE::execute()
{
    SoXtWebViewer *v = viewer;
    if (!addressed)
        return;
    if (waitForTerrain(this, &msgANIMATE::state))
        return;
    // A file with steps is needed, which also keeps the modulo below from dividing by zero.
    if (v->varCount == 0 || v->weatherFile.NumTimes <= 0)
        return;
    v->animating = state >= ANIMATE_RUNNING ? 1 : 0;
    // A state below ANIMATE_RUNNING is a paused step; any other state holds the step plus
    // ANIMATE_RUNNING.
    const int step = state >= ANIMATE_RUNNING ? state - ANIMATE_RUNNING : state;
    // A step the file does not have (another file, another length) is taken round its steps.
    v->timeStep = step % v->weatherFile.NumTimes;
    // A paused viewer records the step without redrawing.
    if (v->animating)
        v->refreshWeather();
}

void msgSHOWSLICE::execute()
{
    // Addressed messages wait while terrain loads; the deferred run arrives addressed and goes
    // through this check again.
    if (addressed && waitForTerrain(this, &msgSHOWSLICE::variable))
        return;
    // The slice is applied only once a weather file is open.
    if (addressed && viewer->varCount > 0)
        viewer->switchVariableTo(variable);
}

void msgSHOWISO::execute()
{
    // Both variable and level are saved for the deferred run.
    if (addressed && waitForTerrain(this, &msgSHOWISO::variable, &msgSHOWISO::level))
        return;
    if (addressed && viewer->varCount > 0)
        viewer->showIsosurface(variable, level);
}

int msgSHOWWIND::write(const Stream &stream)
{
    shown = static_cast<unsigned char>(viewer->windShown ? 1 : 0);
    return sendFrame(stream, &shown, 1);
}

void msgSHOWWIND::execute()
{
    if (addressed && waitForTerrain(this, &msgSHOWWIND::shown))
        return;
    if (addressed && viewer->varCount > 0)
        viewer->showWind(shown);
}

void msgMOVEPL::execute()
{
    // The payload must hold at least the position.
    if (!addressed || buffer == nullptr || length < MOVEPL_POSITION_SIZE)
        return;
    // The bytes are copied now because the handler's buffer may hold a later message by the time
    // the deferred run comes; the restore rebuilds buffer from this copy, with a NUL after it.
    const std::string received(buffer, static_cast<std::size_t>(length));
    if (waitForTerrain(this, std::function<void()>([this, received]() {
                           delete[] buffer;
                           buffer = new char[received.size() + 1];
                           std::memcpy(buffer, received.data(), received.size());
                           buffer[received.size()] = '\0';
                           length = static_cast<int>(received.size());
                       })))
        return;
    if (viewer->varCount == 0)
        return;
    SoGroup *root = weather::sceneRoot(viewer);
    if (root == nullptr)
        return;
    const std::vector<SoNode *> planes =
        weather::findNodes(root, name(), SoPlaneable::getClassTypeId());
    if (!planes.empty())
        static_cast<SoPlaneable *>(planes.front())->moveYourself(position());
}
