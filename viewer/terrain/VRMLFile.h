// Mesh writer for VRML 1.0 scenes; builds the same subgraph as IVFile.
#pragma once

#include "viewer/terrain/OutFile.h"

class VRMLFile : public OutFile {
public:
    void writeHeader() override {}
};
