// SPDX-License-Identifier: MIT
#include "tests/wine/session/plugin_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vqr::session {

namespace {

#if defined(_WIN32)
using Module = HMODULE;

// Under Wine a Unix path names the same file on drive Z:.
std::wstring windowsPath(const std::string& path) {
    // Only an absolute path gets the drive: "/tmp/a.dll" becomes "Z:\tmp\a.dll", while a relative
    // path just has its slashes turned.
    std::wstring wide = path.size() > 0 && path[0] == '/' ? L"Z:" : L"";
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; where char is signed,
    // widening it directly would give 0xFFE9.
    for (char c : path) wide.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

Module openModule(const std::string& path, std::string* error) {
    Module module = LoadLibraryW(windowsPath(path).c_str());
    if (module == nullptr) *error = "LoadLibraryW(" + path + ") failed with error " + std::to_string(GetLastError());
    return module;
}

void* symbol(Module module, const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); }

void closeModule(Module module) { FreeLibrary(module); }

// GetModuleHandleW takes no reference, so unlike the dlopen variant there is nothing to give back
// here.
bool moduleLoaded(const std::string& path) { return GetModuleHandleW(windowsPath(path).c_str()) != nullptr; }
#else
using Module = void*;

Module openModule(const std::string& path, std::string* error) {
    // RTLD_NOW makes a library with an unresolvable function fail here, with a message, instead of
    // at its first call; RTLD_LOCAL keeps its names out of the lookup of libraries loaded later.
    Module module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) *error = "dlopen(" + path + ") failed: " + dlerror();
    return module;
}

void* symbol(Module module, const char* name) { return dlsym(module, name); }

void closeModule(Module module) { dlclose(module); }

bool moduleLoaded(const std::string& path) {
    // RTLD_NOLOAD loads nothing and succeeds only if the library is already in the process. A
    // success still adds a reference, so the dlclose below must return it, or asking would itself
    // keep the library loaded.
    Module module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (module == nullptr) return false;
    dlclose(module);
    return true;
}
#endif

// The module that the last loadPlugin loaded, until unloadPlugin.
Module loadedModule = nullptr;

// Missing names gather in one string, separated by spaces, so a single failure reports all of
// them; *into keeps its null when the name is not found.
template <typename Function>
void resolve(Module module, const char* name, Function* into, std::string* missing) {
    void* address = symbol(module, name);
    if (address == nullptr) {
        *missing += std::string(missing->empty() ? "" : " ") + name;
        return;
    }
    *into = reinterpret_cast<Function>(address);
}

}  // namespace

std::optional<PluginExports> loadPlugin(const std::string& path, std::string* error) {
    Module module = openModule(path, error);
    if (module == nullptr) return std::nullopt;
    PluginExports e;
    std::string missing;
    resolve(module, "InitHW", &e.InitHW, &missing);
    resolve(module, "OpenHW", &e.OpenHW, &missing);
    resolve(module, "StartHW", &e.StartHW, &missing);
    resolve(module, "StopHW", &e.StopHW, &missing);
    resolve(module, "CloseHW", &e.CloseHW, &missing);
    resolve(module, "SetHWLO", &e.SetHWLO, &missing);
    resolve(module, "GetHWLO", &e.GetHWLO, &missing);
    resolve(module, "GetHWSR", &e.GetHWSR, &missing);
    resolve(module, "GetStatus", &e.GetStatus, &missing);
    resolve(module, "SetCallbackVorn", &e.SetCallbackVorn, &missing);
    resolve(module, "TuneChanged", &e.TuneChanged, &missing);
    resolve(module, "IFLimitsChanged", &e.IFLimitsChanged, &missing);
    resolve(module, "ModeChanged", &e.ModeChanged, &missing);
    resolve(module, "RawDataReady", &e.RawDataReady, &missing);
    resolve(module, "HideGUI", &e.HideGUI, &missing);
    resolve(module, "ShowGUI", &e.ShowGUI, &missing);
    resolve(module, "Cmd_ExtIO", &e.Cmd_ExtIO, &missing);
    if (!missing.empty()) {
        *error = path + " does not export: " + missing;
        return std::nullopt;
    }
    // Remembered only once every name has resolved. There is one slot, so pair each successful
    // load with unloadPlugin before the next.
    loadedModule = module;
    return e;
}

// Drops one reference only: the library stays mapped while something else holds it, which
// pluginLoaded can tell. Clearing the handle makes a second call do nothing.
void unloadPlugin() {
    if (loadedModule != nullptr) closeModule(loadedModule);
    loadedModule = nullptr;
}

bool pluginLoaded(const std::string& path) { return moduleLoaded(path); }

std::optional<sim::Counters> standInCounters() {
#if defined(_WIN32)
    HMODULE standIn = GetModuleHandleW(L"winusb.dll");
    if (standIn == nullptr) return std::nullopt;
    using Read = void(WINAPI*)(sim::Counters*);
    auto read = reinterpret_cast<Read>(reinterpret_cast<void*>(GetProcAddress(standIn, "VqrStandIn_Counters")));
    if (read == nullptr) return std::nullopt;
    sim::Counters counters;
    read(&counters);
    return counters;
#else
    return std::nullopt;
#endif
}

}  // namespace vqr::session
