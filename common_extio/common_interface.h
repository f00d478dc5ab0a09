// SPDX-License-Identifier: MIT
// The common ExtIO interface as this library offers it: the host's 4-argument
// data callback, the status codes that the callback carries to the host,
// and the exports under their undecorated names. Every export runs
// synchronously on the calling host thread and lets no exception out; the
// callback runs on the acquisition thread (common_extio/block_adapter.h).
#pragma once

#include <cstdint>

#include "core/extio.h"

namespace vqr {

// The host's callback, in the C calling convention (not the exports'
// __stdcall, which differs on 32-bit Windows). A data call passes `count`
// complex float32 samples (I then Q) in `iqData`; a notification passes
// count -1, the status code, and no data.
using CommonCallback = std::int32_t (*)(std::int32_t count, std::int32_t status, float iqOffset, void* iqData);

// The status codes of notifications that hosts act on.
inline constexpr std::int32_t COMMON_STATUS_SAMPLE_RATE_CHANGED = 100;  // read GetHWSR again
inline constexpr std::int32_t COMMON_STATUS_LO_CHANGED = 101;           // read GetHWLO again
inline constexpr std::int32_t COMMON_STATUS_STOP_REQUESTED = 108;       // call StopHW

// The count of a notification.
inline constexpr std::int32_t COMMON_NOTIFICATION_COUNT = -1;

}  // namespace vqr

extern "C" {

bool EXTIO_CALL InitHW(char* name, char* model, std::int32_t* type) noexcept;
bool EXTIO_CALL OpenHW() noexcept;
std::int32_t EXTIO_CALL StartHW(std::int32_t frequency) noexcept;
std::int32_t EXTIO_CALL StartHW64(std::int64_t frequency) noexcept;
void EXTIO_CALL StopHW() noexcept;
void EXTIO_CALL CloseHW() noexcept;
std::int32_t EXTIO_CALL SetHWLO(std::int32_t frequency) noexcept;
std::int64_t EXTIO_CALL SetHWLO64(std::int64_t frequency) noexcept;
std::int32_t EXTIO_CALL GetHWLO() noexcept;
std::int64_t EXTIO_CALL GetHWLO64() noexcept;
std::int32_t EXTIO_CALL GetHWSR() noexcept;
std::int32_t EXTIO_CALL GetStatus() noexcept;
void EXTIO_CALL SetCallback(vqr::CommonCallback callback) noexcept;
std::int32_t EXTIO_CALL ExtIoGetSrates(std::int32_t index, double* rate) noexcept;
std::int32_t EXTIO_CALL ExtIoGetActualSrateIdx() noexcept;
std::int32_t EXTIO_CALL ExtIoSetSrate(std::int32_t index) noexcept;
std::int32_t EXTIO_CALL ExtIoGetSetting(std::int32_t index, char* description, char* value) noexcept;
void EXTIO_CALL ExtIoSetSetting(std::int32_t index, const char* value) noexcept;
void EXTIO_CALL VersionInfo(const char* program, std::int32_t major, std::int32_t minor) noexcept;
void EXTIO_CALL ShowGUI() noexcept;
void EXTIO_CALL HideGUI() noexcept;
void EXTIO_CALL SwitchGUI() noexcept;

}  // extern "C"
