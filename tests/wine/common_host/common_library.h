// SPDX-License-Identifier: MIT
// A common-interface plug-in library loaded at run time, as the Windows
// hosts of that interface load one: LoadLibraryW, its exports resolved by
// name with GetProcAddress, and FreeLibrary at the host's end. The
// declarations are the library's own (common_extio/common_interface.h),
// so that a signature that differs fails to build here.
//
// Threads: load and unload on the test's main thread.
#pragma once

#include <optional>
#include <string>

#include "common_extio/common_interface.h"

namespace vqr::common_host {

struct CommonExports {
    decltype(&::InitHW) InitHW = nullptr;
    decltype(&::OpenHW) OpenHW = nullptr;
    decltype(&::StartHW) StartHW = nullptr;
    decltype(&::StartHW64) StartHW64 = nullptr;
    decltype(&::StopHW) StopHW = nullptr;
    decltype(&::CloseHW) CloseHW = nullptr;
    decltype(&::SetHWLO) SetHWLO = nullptr;
    decltype(&::SetHWLO64) SetHWLO64 = nullptr;
    decltype(&::GetHWLO) GetHWLO = nullptr;
    decltype(&::GetHWLO64) GetHWLO64 = nullptr;
    decltype(&::GetHWSR) GetHWSR = nullptr;
    decltype(&::GetStatus) GetStatus = nullptr;
    decltype(&::SetCallback) SetCallback = nullptr;
    decltype(&::ExtIoGetSrates) ExtIoGetSrates = nullptr;
    decltype(&::ExtIoGetActualSrateIdx) ExtIoGetActualSrateIdx = nullptr;
    decltype(&::ExtIoSetSrate) ExtIoSetSrate = nullptr;
    decltype(&::ExtIoGetSetting) ExtIoGetSetting = nullptr;
    decltype(&::ExtIoSetSetting) ExtIoSetSetting = nullptr;
    decltype(&::VersionInfo) VersionInfo = nullptr;
    decltype(&::ShowGUI) ShowGUI = nullptr;
    decltype(&::HideGUI) HideGUI = nullptr;
    decltype(&::SwitchGUI) SwitchGUI = nullptr;
};

// Loads the library at `path` and resolves every export; nullopt with
// *error naming what failed.
std::optional<CommonExports> loadCommonLibrary(const std::string& path, std::string* error);

// Unloads the library that loadCommonLibrary loaded last. True when the
// system unloaded it.
bool unloadCommonLibrary();

}  // namespace vqr::common_host
