// SPDX-License-Identifier: MIT
// Which plug-in library the module drives: the device argument `plugin`,
// else the environment variable VQR_SOAPY_PLUGIN (the module's own), else
// VQR_PLUGIN (every host's), else the Linux plug-in for a real receiver in
// the installed plug-in directory: seen from the module's own directory
// first, so that a staged install finds the library installed with it,
// then at the configured prefix. When neither copy exists, the bare name,
// for the dynamic loader's usual search.
#pragma once

#include <SoapySDR/Types.hpp>

#include <string>
#include <vector>

namespace vqrsoapy {

inline constexpr char PLUGIN_ARG[] = "plugin";
inline constexpr char PLUGIN_ENV[] = "VQR_SOAPY_PLUGIN";
inline constexpr char DEFAULT_PLUGIN[] = "libvqr2710.so";

// The installed copies of the real receiver's library, in the order tried.
std::vector<std::string> defaultPluginCandidates();

std::string choosePlugin(const SoapySDR::Kwargs& args);

// The module's way to the simulated receiver when no real one opens: the
// device argument plugin with the installed simulated library, or the
// package to install when there is none. Follows what to check in the
// no-receiver advice.
std::string withoutHardwareHint();

}  // namespace vqrsoapy
