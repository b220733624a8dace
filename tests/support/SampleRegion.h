// A sample region written by mksample into a temporary folder and served by the project's data
// server: the terrain tiles and texture layers that viewer tests load.
#pragma once

#include "DataServer.h"
#include "TestSupport.h"

#include <memory>
#include <string>

namespace testsupport {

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
