// A sample region written by mksample into a temporary folder and served by the project's data
// server: the terrain tiles and texture layers that viewer tests load.
#pragma once

#include "DataServer.h"
#include "TestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The 2 x 2 block "--region 4,2,2,2" writes, at column 4, row 2 of the sample map (80 W, 45 N):
// 79:00 to 78:30 W, 44:30 to 44:00 N, by the tiles' north-west corners.
inline const char *const sampleBlockTiles[4] = {"79:0:0,44:30:0", "78:45:0,44:30:0",
                                                "79:0:0,44:15:0", "78:45:0,44:15:0"};

// The text of a scene of that block's `tiles` served from `dataRoot`: its origin (the block's
// north-west corner, height 0), bounds and scale, the map and satellite layers when `layers`,
// a terrain tag per tile, then `moreTags`.
std::string sampleBlockScene(const std::string &dataRoot, const std::vector<std::string> &tiles,
                             bool layers, const std::string &moreTags = "");

class SampleRegion {
public:
    // mksample with `options` (such as "--region 4,2,2,2 --texture 8") into a new folder, then
    // the data server on it (when mksample succeeded).
    explicit SampleRegion(const std::string &options);
    SampleRegion(const SampleRegion &) = delete;
    SampleRegion &operator=(const SampleRegion &) = delete;

    // mksample's exit status (-1 when it did not run).
    int status() const { return status_; }
    bool serving() const { return server_ != nullptr && server_->running(); }
    const std::string &root() const { return dir_.path(); }
    DataServer &server() { return *server_; }

private:
    TempDir dir_;
    int status_ = -1;
    std::unique_ptr<DataServer> server_;
};

} // namespace testsupport
