// SPDX-License-Identifier: MIT
// Which plug-in library a host loads when it is not told on its command
// line: the one that VQR_PLUGIN names, else the simulated library, found
// beside the executable, in the build tree's plugin/libraries/ next to
// host/, or in the installed plug-in directory (${libdir}/vqr2710), first as
// seen from the executable's own directory, so that a staged or relocated
// install finds the libraries installed with it, then at the configured
// prefix. The SoapySDR module looks in the same installed directory for the
// library of a real receiver (installedPluginCandidates).
#pragma once

#include <string>
#include <vector>

namespace extio_client {

// The environment variable that names a plug-in library for every host.
inline constexpr char PLUGIN_ENV[] = "VQR_PLUGIN";

// The value of VQR_PLUGIN; empty when it is unset or empty.
std::string environmentPlugin();

// The directory that holds the running executable (UTF-8), empty when the
// platform cannot tell. The simulated library's name on this platform is
// simulatedLibraryName() (platform.h).
std::string executableDirectory();

// The installed plug-in directory's copies of the library called name:
// seen from ownDirectory through fromOwnDirectory (a relative path; skipped
// when either is empty), then in the configured installed directory
// (skipped when the build has none, as on Windows). Normalised, without
// repeats.
std::vector<std::string> installedPluginCandidates(const std::string& ownDirectory, const std::string& fromOwnDirectory,
                                                   const std::string& name);

// The places searched for the simulated library by an executable in
// `executableDirectory` (UTF-8), in order: beside it, the build tree's
// plugin/libraries/ when the directory is a build tree's host/, then the
// installed plug-in directory.
std::vector<std::string> simulatedLibraryCandidates(const std::string& executableDirectory);

// simulatedLibraryCandidates of the running executable.
std::vector<std::string> defaultPluginCandidates();

// The first of candidates that is a regular file; empty when none is.
std::string firstExistingFile(const std::vector<std::string>& candidates);

// VQR_PLUGIN when set, else the first candidate that exists. Throws
// HostError (EXIT_LIBRARY) naming the places searched when none does.
std::string defaultPluginPath();

}  // namespace extio_client
