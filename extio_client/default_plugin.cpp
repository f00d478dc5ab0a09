// SPDX-License-Identifier: MIT
#include "extio_client/default_plugin.h"

#include <filesystem>
#include <system_error>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"

namespace vqrhost {

namespace fs = std::filesystem;

std::string executableDirectory() {
    const fs::path exe = executablePath();
    if (exe.empty()) return {};
    return utf8FromPath(exe.parent_path());
}

std::vector<std::string> defaultPluginCandidates() {
    std::string dir = executableDirectory();
    if (dir.empty()) return {};
    fs::path base = pathFromUtf8(dir);
    std::vector<std::string> out;
    for (const fs::path& p : {base / simulatedLibraryName(),
                              base.parent_path() / "plugin" / "libraries" / simulatedLibraryName()}) {
        out.push_back(utf8FromPath(p.lexically_normal()));
    }
    return out;
}

std::string defaultPluginPath() {
    auto candidates = defaultPluginCandidates();
    std::string searched;
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(pathFromUtf8(c), ec)) return c;
        searched += (searched.empty() ? "" : ", ") + c;
    }
    throw HostError(EXIT_LIBRARY,
                    std::string("no plug-in library given and the simulated one was not found (searched ") +
                        (searched.empty() ? "nothing: the executable's directory is unknown" : searched) + ")",
                    "pass --plugin PATH, or build the simulated library");
}

}  // namespace vqrhost
