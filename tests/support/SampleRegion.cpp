// The sample region of viewer tests: mksample, then lighttpd on its folder.
#include "SampleRegion.h"

#include <sys/wait.h>

#include <cstdlib>

namespace testsupport {

// Runs mksample through the shell. options go in unquoted, so they may hold several arguments,
// while the program and folder paths are single-quoted and all output is discarded.
SampleRegion::SampleRegion(const std::string &options)
{
    const std::string command = std::string("'") + GIS_BIN_DIR + "/mksample' " + options + " '" +
                                dir_.path() + "' >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // status_ is the shell's exit code, which carries mksample's, or -1 when system failed or the
    // shell was ended by a signal.
    status_ = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The data server on the folder starts only after mksample succeeded; otherwise server_ stays
    // null.
    if (status_ == 0)
        server_ = std::make_unique<DataServer>(dir_.path());
}

std::string sampleBlockScene(const std::string &dataRoot, const std::vector<std::string> &tiles,
                             bool layers, const std::string &moreTags)
{
    std::string scene = "#Inventor V2.1 ascii\n"
                        "Selection {\n"
                        "DEF GIS_Root Info { string \"" +
                        dataRoot +
                        "\" }\n"
                        "DEF GIS_Origin Info { string \"79:0:0,44:30:0 0\" }\n"
                        "DEF GIS_Bounds Info { string \"79:0:0,44:30:0 78:30:0,44:0:0 \" }\n"
                        "DEF GIS_Scale Info { string \"12000 12000 5\" }\n";
    if (layers)
        scene += "DEF GIS_Texture Info { string \"MAP,Map\" }\n"
                 "DEF GIS_Texture Info { string \"SAT,Satellite Image\" }\n";
    for (const std::string &t : tiles)
        scene += "DEF GIS_Terrain Info { string \"" + t + " 15 0.8 512\" }\n";
    // Extra tags go inside the Selection, before its closing brace. Each tile adds one GIS_Terrain
    // tag, and layers adds two GIS_Texture tags.
    return scene + moreTags + "}\n";
}

} // namespace testsupport
