// Where a program finds the data files installed with it: relative to its own folder, so that
// an install under any prefix (or an unpacked package) works without environment variables.
#pragma once

#include <string>

namespace appinfo {

// The folder of the running program ("" when /proc/self/exe cannot be read).
std::string programDir();

// The data folder of the installation the running program belongs to (for an install under
// PREFIX: PREFIX/share/gisbrowser; in the build tree: build/share/gisbrowser), no trailing slash.
std::string dataDir();

// dataDir() + "/" + relative.
std::string dataFile(const std::string &relative);

} // namespace appinfo
