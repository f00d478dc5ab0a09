// SPDX-License-Identifier: MIT
#include "soapy/plugin_choice.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "extio_client/default_plugin.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"

namespace vqrsoapy {

// Settles on one library by trying sources in order and stopping at the first that names one. A
// path named by argument or environment is returned without checking that the file exists; only
// the installed candidates are probed on disk.
std::vector<std::string> defaultPluginCandidates() {
    const std::filesystem::path self = vqrhost::ownBinaryPath();
    const std::string dir = self.empty() ? std::string() : vqrhost::utf8FromPath(self.parent_path());
    return vqrhost::installedPluginCandidates(dir, VQR_PLUGIN_DIR_FROM_MODULE_DIR, DEFAULT_PLUGIN);
}

std::string choosePlugin(const SoapySDR::Kwargs& args) {
    auto given = args.find(PLUGIN_ARG);
    if (given != args.end() && !given->second.empty()) return given->second;
    const char* env = std::getenv(PLUGIN_ENV);
    if (env != nullptr && *env != '\0') return env;
    if (std::string named = vqrhost::environmentPlugin(); !named.empty()) return named;
    for (const std::string& candidate : defaultPluginCandidates()) {
        std::error_code ec;
        // With an error_code the probe returns false instead of throwing, so a candidate that
        // cannot be examined is passed over.
        if (std::filesystem::is_regular_file(vqrhost::pathFromUtf8(candidate), ec)) return candidate;
    }
    return DEFAULT_PLUGIN;
}

}  // namespace vqrsoapy
