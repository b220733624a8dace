// The ten simulation messages of the radar-operator mode (IDs 10 to 19); each executes its
// report on the viewer (only when addressed and the payload held every field).
#pragma once

#include "SimEngMessage.h"
#include "ViewerProtocol.h"

using SimMsg = SimEngMessage<ViewerHeader>;

// Creates a static object on the terrain below the reported place.
class msgNGRND : public SimMsg {
public:
    explicit msgNGRND(SoXtWebViewer *owner) : SimMsg(owner, MSG_NGRND) {}
    void execute() override;
};

// Creates a hidden moving object.
class msgNAIRB : public SimMsg {
public:
    explicit msgNAIRB(SoXtWebViewer *owner) : SimMsg(owner, MSG_NAIRB) {}
    void execute() override;
};

// Puts a moving object at the reported position, visible and at rest.
class msgABUPD : public SimMsg {
public:
    explicit msgABUPD(SoXtWebViewer *owner) : SimMsg(owner, MSG_ABUPD) {}
    void execute() override;
};

// Starts a motion segment of a moving object.
class msgABMOVE : public SimMsg {
public:
    explicit msgABMOVE(SoXtWebViewer *owner) : SimMsg(owner, MSG_ABMOVE) {}
    void execute() override;
};

class msgSHOW : public SimMsg {
public:
    explicit msgSHOW(SoXtWebViewer *owner) : SimMsg(owner, MSG_SHOW) {}
    void execute() override;
};

class msgHIDE : public SimMsg {
public:
    explicit msgHIDE(SoXtWebViewer *owner) : SimMsg(owner, MSG_HIDE) {}
    void execute() override;
};

class msgPAUSE : public SimMsg {
public:
    explicit msgPAUSE(SoXtWebViewer *owner) : SimMsg(owner, MSG_PAUSE) {}
    void execute() override;
};

class msgRESUME : public SimMsg {
public:
    explicit msgRESUME(SoXtWebViewer *owner) : SimMsg(owner, MSG_RESUME) {}
    void execute() override;
};

// Changes the class (and shape) of a moving object.
class msgCSUPD : public SimMsg {
public:
    explicit msgCSUPD(SoXtWebViewer *owner) : SimMsg(owner, MSG_CSUPD) {}
    void execute() override;
};

// Follows a moving object with the camera (while the viewer applies others' views).
class msgFOLLOW : public SimMsg {
public:
    explicit msgFOLLOW(SoXtWebViewer *owner) : SimMsg(owner, MSG_FOLLOW) {}
    void execute() override;
};
