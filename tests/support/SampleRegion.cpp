// The sample region of viewer tests: mksample, then lighttpd on its folder.
#include "SampleRegion.h"

#include <sys/wait.h>

#include <cstdlib>

namespace testsupport {

SampleRegion::SampleRegion(const std::string &options)
{
    const std::string command = std::string("'") + GIS_BIN_DIR + "/mksample' " + options + " '" +
                                dir_.path() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    status_ = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (status_ == 0)
        server_ = std::make_unique<DataServer>(dir_.path());
}

} // namespace testsupport
