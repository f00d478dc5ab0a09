// SPDX-License-Identifier: MIT
#include "soapy/plugin_choice.h"

#include <cstdlib>

namespace vqrsoapy {

std::string choosePlugin(const SoapySDR::Kwargs& args) {
    auto given = args.find(PLUGIN_ARG);
    if (given != args.end() && !given->second.empty()) return given->second;
    const char* env = std::getenv(PLUGIN_ENV);
    if (env != nullptr && *env != '\0') return env;
    return DEFAULT_PLUGIN;
}

}  // namespace vqrsoapy
