/*
 * Finds the simulated plug-in library when no path was given. The executable's own directory
 * yields an ordered list of candidate paths, and the first that is a regular file wins. An unknown
 * directory gives an empty list, which ends in the same HostError as a failed search, with its own
 * wording.
 */
#include "host/default_plugin.h"

#include <filesystem>
#include <system_error>

#include "host/exit_codes.h"
#include "host/host_error.h"
#include "host/paths.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vqrhost {

namespace fs = std::filesystem;

const char* simulatedLibraryName() {
#if defined(_WIN32)
    return "ExtIO_VORN_VQR2710_SIM.dll";
#else
    return "libvqr2710_sim.so";
#endif
}

std::string executableDirectory() {
    std::error_code ec;
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A return equal to the buffer size means the path was cut short, so it counts as a failure.
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    fs::path exe(buffer);
#else
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
#endif
    return utf8FromPath(exe.parent_path());
}

std::vector<std::string> defaultPluginCandidates() {
    std::string dir = executableDirectory();
    if (dir.empty()) return {};
    fs::path base = pathFromUtf8(dir);
    std::vector<std::string> out;
    // From /opt/build/host this gives /opt/build/host first, then /opt/build/plugin/libraries.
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
        // With the error code, an unreadable path counts as not found instead of throwing.
        if (fs::is_regular_file(pathFromUtf8(c), ec)) return c;
        searched += (searched.empty() ? "" : ", ") + c;
    }
    throw HostError(EXIT_LIBRARY,
                    std::string("no plug-in library given and the simulated one was not found (searched ") +
                        (searched.empty() ? "nothing: the executable's directory is unknown" : searched) + ")",
                    "pass --plugin PATH, or build the simulated library");
}

}  // namespace vqrhost
