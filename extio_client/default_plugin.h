// SPDX-License-Identifier: MIT
// Where a host finds the simulated plug-in library when it is given no path
// (vqrhost without --plugin): beside its own executable, or in the build
// tree's plugin/libraries/ directory next to the executable's own folder.
#pragma once

#include <string>
#include <vector>

namespace vqrhost {

// The directory that holds the running executable (UTF-8), empty when the
// platform cannot tell. The simulated library's name on this platform is
// simulatedLibraryName() (platform.h).
std::string executableDirectory();

// The places searched, in order.
std::vector<std::string> defaultPluginCandidates();

// The first candidate that exists. Throws HostError (EXIT_LIBRARY) naming
// the places searched when none does.
std::string defaultPluginPath();

}  // namespace vqrhost
