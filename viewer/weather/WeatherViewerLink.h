// What the weather nodes need from their viewer, declared here so that they build without it.
#pragma once

class SoXtWebViewer;

// Defined by the viewer program (and by tests that stand in for it), so that the weather
// library carries no dependency on the viewer component.

// True when the viewer is a slave: it follows and announces nothing.
bool viewerIsSlave(const SoXtWebViewer *viewer);

// Announces a plane move to the other viewers (the plane-move message, ID 24): the position
// along the plane's normal in scene units and the moved node's name.
void viewerSendPlaneMove(SoXtWebViewer *viewer, float position, const char *nodeName);
