// SPDX-License-Identifier: MIT
#include "soapy/plugin_choice.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "extio_client/default_plugin.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"
#include "soapy/receiver_device.h"

namespace vqrsoapy {

namespace {

// The installed copies of `library`, as the module sees them.
std::vector<std::string> installedCandidates(const std::string& library) {
    const std::filesystem::path self = extio_client::ownBinaryPath();
    // An unknown binary path gives an empty directory, which installedPluginCandidates receives in
    // place of the module's own.
    const std::string dir = self.empty() ? std::string() : extio_client::utf8FromPath(self.parent_path());
    return extio_client::installedPluginCandidates(dir, VQR_PLUGIN_DIR_FROM_MODULE_DIR, library);
}

}  // namespace

std::vector<std::string> defaultPluginCandidates() { return installedCandidates(DEFAULT_PLUGIN); }

std::string withoutHardwareHint() {
    const std::vector<std::string> candidates = installedCandidates(extio_client::simulatedLibraryName());
    const std::string found = extio_client::firstExistingFile(candidates);
    if (!found.empty()) {
        return "or, for the simulated receiver, give the device argument plugin=" + found + " (driver=" +
               std::string(DRIVER_KEY) + ",plugin=" + found + ")";
    }
    // The last candidate is the one at the configured prefix, since the module's own directory
    // comes first, so the hint names the place a package would fill. An empty list leaves the bare
    // library name.
    const std::string where = candidates.empty() ? std::string(extio_client::simulatedLibraryName()) : candidates.back();
    return "or, for the simulated receiver, install it (Debian: vqr2710-plugin-sim) and give the device argument "
           "plugin=" + where;
}

std::string choosePlugin(const SoapySDR::Kwargs& args) {
    auto given = args.find(PLUGIN_ARG);
    // An argument given but empty counts as not given, so the search goes on to the environment.
    // The same holds for the module's variable below.
    if (given != args.end() && !given->second.empty()) return given->second;
    const char* env = std::getenv(PLUGIN_ENV);
    if (env != nullptr && *env != '\0') return env;
    if (std::string named = extio_client::environmentPlugin(); !named.empty()) return named;
    for (const std::string& candidate : defaultPluginCandidates()) {
        // With the error code, a path that cannot be examined counts as no file and the next
        // candidate is tried; without it the check would throw.
        std::error_code ec;
        if (std::filesystem::is_regular_file(extio_client::pathFromUtf8(candidate), ec)) return candidate;
    }
    return DEFAULT_PLUGIN;
}

}  // namespace vqrsoapy
