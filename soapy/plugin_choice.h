// SPDX-License-Identifier: MIT
// Which plug-in library the module drives: the device argument `plugin`,
// else the environment variable VQR_SOAPY_PLUGIN, else the Linux plug-in
// for a real receiver, found by the dynamic loader's usual search.
#pragma once

#include <SoapySDR/Types.hpp>

#include <string>

namespace vqrsoapy {

inline constexpr char PLUGIN_ARG[] = "plugin";
inline constexpr char PLUGIN_ENV[] = "VQR_SOAPY_PLUGIN";
inline constexpr char DEFAULT_PLUGIN[] = "libvqr2710.so";

std::string choosePlugin(const SoapySDR::Kwargs& args);

}  // namespace vqrsoapy
