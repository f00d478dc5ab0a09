// SPDX-License-Identifier: MIT
// The simulated plug-in library loaded by path with dlopen and its exports
// resolved by name with dlsym, as a host does; and unloaded again with
// dlclose, telling whether it really left the process.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <string>

namespace vqr::blackbox {

using HostCallback = void (*)(std::int32_t, std::int32_t, float, float*, std::uint8_t*);

struct SimPlugin {
    void* handle = nullptr;
    bool (*InitHW)(char*, char*, std::int32_t*) = nullptr;
    bool (*OpenHW)() = nullptr;
    std::int32_t (*StartHW)(std::int32_t) = nullptr;
    void (*StopHW)() = nullptr;
    void (*CloseHW)() = nullptr;
    std::int32_t (*SetHWLO)(std::int32_t) = nullptr;
    std::int32_t (*GetHWLO)() = nullptr;
    std::int32_t (*GetHWSR)() = nullptr;
    std::int32_t (*GetStatus)() = nullptr;
    void (*SetCallbackVorn)(HostCallback) = nullptr;
    std::int32_t (*Cmd_ExtIO)(std::int32_t, std::uint8_t*, std::int32_t*) = nullptr;
};

namespace detail {
template <typename F>
void resolve(void* handle, const char* name, F& out, std::string* missing) {
    out = reinterpret_cast<F>(dlsym(handle, name));
    if (out == nullptr) *missing += std::string(missing->empty() ? "" : " ") + name;
}
}  // namespace detail

// Loads the library at `path`; on failure returns false with *error set.
inline bool loadSimPlugin(const char* path, SimPlugin& p, std::string* error) {
    p = SimPlugin{};
    p.handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (p.handle == nullptr) {
        *error = dlerror();
        return false;
    }
    std::string missing;
    detail::resolve(p.handle, "InitHW", p.InitHW, &missing);
    detail::resolve(p.handle, "OpenHW", p.OpenHW, &missing);
    detail::resolve(p.handle, "StartHW", p.StartHW, &missing);
    detail::resolve(p.handle, "StopHW", p.StopHW, &missing);
    detail::resolve(p.handle, "CloseHW", p.CloseHW, &missing);
    detail::resolve(p.handle, "SetHWLO", p.SetHWLO, &missing);
    detail::resolve(p.handle, "GetHWLO", p.GetHWLO, &missing);
    detail::resolve(p.handle, "GetHWSR", p.GetHWSR, &missing);
    detail::resolve(p.handle, "GetStatus", p.GetStatus, &missing);
    detail::resolve(p.handle, "SetCallbackVorn", p.SetCallbackVorn, &missing);
    detail::resolve(p.handle, "Cmd_ExtIO", p.Cmd_ExtIO, &missing);
    if (!missing.empty()) {
        *error = std::string("missing exports: ") + missing;
        return false;
    }
    return true;
}

// Unloads the library; true when it is no longer in the process (a library
// that some other part of the process still holds, or that the loader keeps
// for good, would make an unload test prove nothing).
inline bool unloadSimPlugin(const char* path, SimPlugin& p) {
    if (dlclose(p.handle) != 0) return false;
    p = SimPlugin{};
    void* still = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (still == nullptr) return true;
    dlclose(still);
    return false;
}

}  // namespace vqr::blackbox
