// Mesh writer for Inventor scenes; the one the terrain node uses.
#pragma once

#include "viewer/terrain/OutFile.h"

class IVFile : public OutFile {
public:
    void writeHeader() override {}
};
