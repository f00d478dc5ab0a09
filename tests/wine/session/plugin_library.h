// SPDX-License-Identifier: MIT
// A plug-in library loaded at run time and its 17 exports resolved by name,
// as an ExtIO host does it: LoadLibraryW and GetProcAddress on Windows,
// dlopen and dlsym elsewhere.
#pragma once

#include <optional>
#include <string>

#include "plugin/exports.h"
#include "sim/sim.h"

namespace vqr::session {

struct PluginExports {
    decltype(&::InitHW) InitHW = nullptr;
    decltype(&::OpenHW) OpenHW = nullptr;
    decltype(&::StartHW) StartHW = nullptr;
    decltype(&::StopHW) StopHW = nullptr;
    decltype(&::CloseHW) CloseHW = nullptr;
    decltype(&::SetHWLO) SetHWLO = nullptr;
    decltype(&::GetHWLO) GetHWLO = nullptr;
    decltype(&::GetHWSR) GetHWSR = nullptr;
    decltype(&::GetStatus) GetStatus = nullptr;
    decltype(&::SetCallbackVorn) SetCallbackVorn = nullptr;
    decltype(&::TuneChanged) TuneChanged = nullptr;
    decltype(&::IFLimitsChanged) IFLimitsChanged = nullptr;
    decltype(&::ModeChanged) ModeChanged = nullptr;
    decltype(&::RawDataReady) RawDataReady = nullptr;
    decltype(&::HideGUI) HideGUI = nullptr;
    decltype(&::ShowGUI) ShowGUI = nullptr;
    decltype(&::Cmd_ExtIO) Cmd_ExtIO = nullptr;
};

// Loads the library at path and resolves every export. On failure returns
// nullopt with *error saying what is missing. The library stays loaded
// until unloadPlugin.
std::optional<PluginExports> loadPlugin(const std::string& path, std::string* error);

// Gives back the reference that the last loadPlugin took, as a host that is
// done with the library: FreeLibrary on Windows, dlclose elsewhere. The
// exports that it resolved must not be called any more.
void unloadPlugin();

// True while the library at path is loaded in the process (by anyone).
bool pluginLoaded(const std::string& path);

// What a plug-in library does when the host unloads it while its receiver
// is open: on Windows its acquisition thread keeps it loaded (it cannot be
// joined under the loader lock); elsewhere the unload ends the session.
#if defined(_WIN32)
inline constexpr bool THREAD_KEEPS_LIBRARY_LOADED = true;
#else
inline constexpr bool THREAD_KEEPS_LIBRARY_LOADED = false;
#endif

// The counters of the simulated world behind the Windows platform calls
// (the stand-in winusb.dll), when the process has one.
std::optional<sim::Counters> standInCounters();

}  // namespace vqr::session
