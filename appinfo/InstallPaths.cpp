// The installed data folder, found from the program's own path.
#include "appinfo/InstallPaths.h"

#include <unistd.h>

#include <climits>

namespace appinfo {

std::string programDir()
{
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the returned length bounds the path. A result of -1
    // or 0 gives an empty folder.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    const std::string path(self, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    // For /opt/gis/bin/viewer this gives /opt/gis/bin. A path with no slash gives an empty string.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string dataDir()
{
    const std::string bin = programDir();
    // An unknown program folder falls back to the current directory, as "./" followed by
    // GIS_BIN_TO_DATA.
    return (bin.empty() ? std::string(".") : bin) + "/" + GIS_BIN_TO_DATA;
}

std::string dataFile(const std::string &relative)
{
    return dataDir() + "/" + relative;
}

} // namespace appinfo
