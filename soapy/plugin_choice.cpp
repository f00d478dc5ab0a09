// SPDX-License-Identifier: MIT
#include "soapy/plugin_choice.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "extio_client/default_plugin.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"

namespace vqrsoapy {

std::vector<std::string> defaultPluginCandidates() {
    const std::filesystem::path self = extio_client::ownBinaryPath();
    const std::string dir = self.empty() ? std::string() : extio_client::utf8FromPath(self.parent_path());
    return extio_client::installedPluginCandidates(dir, VQR_PLUGIN_DIR_FROM_MODULE_DIR, DEFAULT_PLUGIN);
}

std::string choosePlugin(const SoapySDR::Kwargs& args) {
    auto given = args.find(PLUGIN_ARG);
    if (given != args.end() && !given->second.empty()) return given->second;
    const char* env = std::getenv(PLUGIN_ENV);
    if (env != nullptr && *env != '\0') return env;
    if (std::string named = extio_client::environmentPlugin(); !named.empty()) return named;
    for (const std::string& candidate : defaultPluginCandidates()) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(extio_client::pathFromUtf8(candidate), ec)) return candidate;
    }
    return DEFAULT_PLUGIN;
}

}  // namespace vqrsoapy
