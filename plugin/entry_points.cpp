// SPDX-License-Identifier: MIT
// The product's standard entry points: identification, the opening
// sequence, start and stop, close, the LO and the queries, and the ignored
// notifications; and the probe beside them, which the Linux libraries
// export and the Windows DLLs do not. Each runs its step
// (plugin/lifecycle.h) on the calling host thread.
#include <cstdint>

#include "core/receiver_state.h"
#include "core/status.h"
#include "plugin/exports.h"
#include "plugin/lifecycle.h"
#include "plugin/no_throw.h"

using namespace vqr;

extern "C" {

// Identification only. Called while the receiver is open, it leaves the
// session as it is: clearing hardwareOpen there would leave the stream
// running with no CloseHW able to end it, and the library could then not be
// unloaded safely.
bool EXTIO_CALL InitHW(char* name, char* model, std::int32_t* type) noexcept {
    identifyReceiver(name, model, type);
    return true;
}

bool EXTIO_CALL OpenHW() noexcept { return withoutThrowing(false, openHardware); }

std::int32_t EXTIO_CALL StartHW(std::int32_t /*frequency*/) noexcept {
    return withoutThrowing(BLOCK_SAMPLES, startStreaming);
}

void EXTIO_CALL StopHW() noexcept { withoutThrowing(stopStreaming); }

void EXTIO_CALL CloseHW() noexcept { withoutThrowing(closeHardware); }

std::int32_t EXTIO_CALL ProbeHW(std::uint8_t* identity, std::int32_t* length) noexcept {
    return withoutThrowing(std::int32_t{OPEN_FAILED}, [=] { return probeHardware(identity, length); });
}

std::int32_t EXTIO_CALL SetHWLO(std::int32_t frequency) noexcept {
    return withoutThrowing(std::int32_t{1}, [frequency] { return setLocalOscillator(frequency); });
}

std::int32_t EXTIO_CALL GetHWLO() noexcept { return state.loFrequency; }
std::int32_t EXTIO_CALL GetHWSR() noexcept { return state.sampleRate; }
std::int32_t EXTIO_CALL GetStatus() noexcept { return 0; }

void EXTIO_CALL SetCallbackVorn(HostCallback callback) noexcept { state.hostCallback = callback; }

// The plug-in has no window and no use for these notifications.
void EXTIO_CALL TuneChanged(std::int32_t) noexcept {}
void EXTIO_CALL IFLimitsChanged(std::int32_t, std::int32_t) noexcept {}
void EXTIO_CALL ModeChanged(char) noexcept {}
void EXTIO_CALL RawDataReady(std::int32_t, std::int32_t*, std::int32_t*, std::int32_t) noexcept {}
void EXTIO_CALL HideGUI() noexcept {}
void EXTIO_CALL ShowGUI() noexcept {}

}  // extern "C"
