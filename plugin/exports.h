// SPDX-License-Identifier: MIT
// The exported entry points, under their undecorated ExtIO names. Every
// export runs synchronously on the calling host thread, and none lets an
// exception out.
#pragma once

#include <cstdint>

#include "core/extio.h"

extern "C" {

bool EXTIO_CALL InitHW(char* name, char* model, std::int32_t* type) noexcept;
bool EXTIO_CALL OpenHW() noexcept;
std::int32_t EXTIO_CALL StartHW(std::int32_t frequency) noexcept;
void EXTIO_CALL StopHW() noexcept;
void EXTIO_CALL CloseHW() noexcept;
std::int32_t EXTIO_CALL SetHWLO(std::int32_t frequency) noexcept;
std::int32_t EXTIO_CALL GetHWLO() noexcept;
std::int32_t EXTIO_CALL GetHWSR() noexcept;
std::int32_t EXTIO_CALL GetStatus() noexcept;
void EXTIO_CALL SetCallbackVorn(HostCallback callback) noexcept;
void EXTIO_CALL TuneChanged(std::int32_t frequency) noexcept;
void EXTIO_CALL IFLimitsChanged(std::int32_t low, std::int32_t high) noexcept;
void EXTIO_CALL ModeChanged(char mode) noexcept;
void EXTIO_CALL RawDataReady(std::int32_t sampleRate, std::int32_t* first, std::int32_t* second,
                             std::int32_t count) noexcept;
void EXTIO_CALL HideGUI() noexcept;
void EXTIO_CALL ShowGUI() noexcept;
std::int32_t EXTIO_CALL Cmd_ExtIO(std::int32_t command, std::uint8_t* buffer, std::int32_t* length) noexcept;

// Beside the 17, in the Linux libraries only (the Windows DLLs keep
// exactly the 17): the identity of the receiver that OpenHW would open,
// for a host's device list, read without the FPGA download, the register
// blocks or any bulk read, and with no connection left open. `identity`
// holds *length bytes, at least 32; on OPEN_OK it receives the 32 identity
// bytes (zeros when the read failed) and *length is 32. While the library
// has the receiver open, the identity that its open read. Returns OPEN_OK,
// OPEN_NOT_FOUND or OPEN_FAILED (also for a buffer under 32 bytes). On any
// host thread, serialised with OpenHW and CloseHW; inside the callback it
// answers from the open connection.
std::int32_t EXTIO_CALL ProbeHW(std::uint8_t* identity, std::int32_t* length) noexcept;

}  // extern "C"
