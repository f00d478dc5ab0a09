// SPDX-License-Identifier: MIT
#include "extio_client/default_plugin.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"

namespace extio_client {

namespace fs = std::filesystem;

namespace {

// The build tree's folder of vqrhost, beside its plugin/libraries/.
constexpr char BUILD_TREE_HOST_DIR[] = "host";

}  // namespace

// A std::string must not be built from a null pointer, which getenv returns for an unset variable.
std::string environmentPlugin() {
    const char* value = std::getenv(PLUGIN_ENV);
    return value != nullptr ? std::string(value) : std::string();
}

std::string executableDirectory() {
    const fs::path exe = executablePath();
    if (exe.empty()) return {};
    return utf8FromPath(exe.parent_path());
}

// The order is the search order: the copy installed beside the caller comes before the one at the
// configured prefix.
std::vector<std::string> installedPluginCandidates(const std::string& ownDirectory, const std::string& fromOwnDirectory,
                                                   const std::string& name) {
    std::vector<std::string> out;
    auto add = [&out](const fs::path& p) {
        // Normalising works on the text alone, without touching the disk, so that two spellings of
        // one place compare equal: /usr/bin/../lib/x.so becomes /usr/lib/x.so and is listed once.
        std::string text = utf8FromPath(p.lexically_normal());
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
    };
    if (!ownDirectory.empty() && !fromOwnDirectory.empty()) {
        add(pathFromUtf8(ownDirectory) / pathFromUtf8(fromOwnDirectory) / pathFromUtf8(name));
    }
    const std::string configured = VQR_PLUGIN_INSTALL_FULL_DIR;
    if (!configured.empty()) add(pathFromUtf8(configured) / pathFromUtf8(name));
    return out;
}

// With an empty dir only the configured installed directory can add a candidate, and the list may
// be empty.
std::vector<std::string> simulatedLibraryCandidates(const std::string& dir) {
    std::vector<std::string> out;
    if (!dir.empty()) {
        const fs::path base = pathFromUtf8(dir);
        out.push_back(utf8FromPath((base / simulatedLibraryName()).lexically_normal()));
        // Only a build tree's vqrhost lives in host/: an installed one would
        // list a path that no install has.
        if (base.filename() == BUILD_TREE_HOST_DIR) {
            // For /b/host this gives /b/plugin/libraries. The test above needs dir without a
            // trailing separator, since the filename of "/b/host/" is empty.
            const fs::path buildTree = base.parent_path() / "plugin" / "libraries";
            out.push_back(utf8FromPath((buildTree / simulatedLibraryName()).lexically_normal()));
        }
    }
    for (std::string& c : installedPluginCandidates(dir, VQR_PLUGIN_DIR_FROM_BINDIR, simulatedLibraryName())) {
        // Both lists hold normalised text, so comparing strings finds a place already listed
        // above.
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> defaultPluginCandidates() { return simulatedLibraryCandidates(executableDirectory()); }

std::string firstExistingFile(const std::vector<std::string>& candidates) {
    for (const auto& c : candidates) {
        std::error_code ec;
        // A directory of that name does not count, and a path that cannot be examined is passed
        // over, since the error code keeps the call from throwing.
        if (fs::is_regular_file(pathFromUtf8(c), ec)) return c;
    }
    return {};
}

std::string defaultPluginPath() {
    // The named path is returned without checking that it exists, and no other place is searched,
    // so a mistyped name is not silently replaced by the simulated library.
    if (std::string named = environmentPlugin(); !named.empty()) return named;
    auto candidates = defaultPluginCandidates();
    if (std::string found = firstExistingFile(candidates); !found.empty()) return found;
    std::string searched;
    // Joins the places for the message, as "a, b". The text stays empty only when there were no
    // candidates, which the message below reports separately.
    for (const auto& c : candidates) searched += (searched.empty() ? "" : ", ") + c;
    throw HostError(EXIT_LIBRARY,
                    std::string("no plug-in library given and the simulated one was not found (searched ") +
                        (searched.empty() ? "nothing: the executable's directory is unknown" : searched) + ")",
                    std::string("pass --plugin PATH or set ") + PLUGIN_ENV +
                        ", or install the simulated library (Debian: vqr2710-plugin-sim)");
}

}  // namespace extio_client
