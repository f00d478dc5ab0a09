// SPDX-License-Identifier: MIT
#include "common_library.h"

#include <windows.h>

namespace vqr::common_host {

namespace {

// Set only once every export has resolved, and null again after an unload, so a non-null value is
// a module still to be freed.
HMODULE loaded = nullptr;

// Function is deduced from the member that out points to, so the address takes the signature
// declared for that export; GetProcAddress matches the name alone. When the name is missing, *out
// keeps its value.
template <typename Function>
bool resolve(HMODULE module, const char* name, Function* out, std::string* error) {
    FARPROC address = GetProcAddress(module, name);
    if (address == nullptr) {
        *error = std::string("export ") + name + " not found";
        return false;
    }
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(address));
    return true;
}

}  // namespace

std::optional<CommonExports> loadCommonLibrary(const std::string& path, std::string* error) {
    // Widens char by char without decoding, which carries an ASCII path over unchanged.
    const std::wstring wide(path.begin(), path.end());
    HMODULE module = LoadLibraryW(wide.c_str());
    if (module == nullptr) {
        *error = "LoadLibraryW failed for " + path;
        return std::nullopt;
    }
    CommonExports e;
    // The chain stops at the first export that is missing, so *error names that one and the
    // members after it stay null.
    const bool ok = resolve(module, "InitHW", &e.InitHW, error) && resolve(module, "OpenHW", &e.OpenHW, error) &&
                    resolve(module, "StartHW", &e.StartHW, error) &&
                    resolve(module, "StartHW64", &e.StartHW64, error) && resolve(module, "StopHW", &e.StopHW, error) &&
                    resolve(module, "CloseHW", &e.CloseHW, error) && resolve(module, "SetHWLO", &e.SetHWLO, error) &&
                    resolve(module, "SetHWLO64", &e.SetHWLO64, error) && resolve(module, "GetHWLO", &e.GetHWLO, error) &&
                    resolve(module, "GetHWLO64", &e.GetHWLO64, error) && resolve(module, "GetHWSR", &e.GetHWSR, error) &&
                    resolve(module, "GetStatus", &e.GetStatus, error) &&
                    resolve(module, "SetCallback", &e.SetCallback, error) &&
                    resolve(module, "ExtIoGetSrates", &e.ExtIoGetSrates, error) &&
                    resolve(module, "ExtIoGetActualSrateIdx", &e.ExtIoGetActualSrateIdx, error) &&
                    resolve(module, "ExtIoSetSrate", &e.ExtIoSetSrate, error) &&
                    resolve(module, "ExtIoGetSetting", &e.ExtIoGetSetting, error) &&
                    resolve(module, "ExtIoSetSetting", &e.ExtIoSetSetting, error) &&
                    resolve(module, "VersionInfo", &e.VersionInfo, error) &&
                    resolve(module, "ShowGUI", &e.ShowGUI, error) && resolve(module, "HideGUI", &e.HideGUI, error) &&
                    resolve(module, "SwitchGUI", &e.SwitchGUI, error);
    if (!ok) {
        // Gives back the reference LoadLibraryW took; e is dropped with it, since its pointers
        // lead into this module.
        FreeLibrary(module);
        return std::nullopt;
    }
    loaded = module;
    return e;
}

bool unloadCommonLibrary() {
    // A test may unload the library itself before TearDown does; the second call ends here with
    // false.
    if (loaded == nullptr) return false;
    const bool freed = FreeLibrary(loaded) != FALSE;
    // Cleared whether or not FreeLibrary succeeded, so the same handle is not freed twice.
    loaded = nullptr;
    return freed;
}

}  // namespace vqr::common_host
