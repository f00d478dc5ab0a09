// SPDX-License-Identifier: MIT
// The exports of the common ExtIO interface (common_extio/common_interface.h)
// over the steps of the product's entry points (plugin/lifecycle.h): the
// same session, another set of names, 64-bit frequencies, the rate list,
// the host-kept settings and the host's 4-argument callback. Each runs on
// the calling host thread.
#include <cstdint>
#include <mutex>

#include "common_extio/block_adapter.h"
#include "common_extio/common_interface.h"
#include "common_extio/host_settings.h"
#include "common_extio/rate_list.h"
#include "config/register_blocks.h"
#include "core/protocol.h"
#include "core/receiver_state.h"
#include "plugin/control_lock.h"
#include "plugin/lifecycle.h"
#include "plugin/no_throw.h"

namespace vqr {

namespace {

// StartHW's result when the receiver is not open: the interface's error.
constexpr std::int32_t START_REFUSED = -1;

// SetHWLO's result: 0 within range (kept, and tuned at once while open, or
// at StartHW); the negative or positive limit outside it. The lowest LO is
// 0 Hz, which has no negative form: a negative LO gets -1.
std::int64_t tuneWithinRange(std::int64_t frequency) {
    if (frequency < TUNING_MIN_HZ) return TUNING_MIN_HZ > 0 ? -std::int64_t{TUNING_MIN_HZ} : -1;
    if (frequency > TUNING_MAX_HZ) return TUNING_MAX_HZ;
    setLocalOscillator(static_cast<std::int32_t>(frequency));
    return 0;
}

bool openReceiver() {
    state.hostCallback = acceptCoreBlock;
    state.streamEndedHook = requestHostStop;
    if (!openHardware()) return false;
    applyKeptSettings();
    return true;
}

// Tunes to `frequency`, then starts the stream: hosts tune through StartHW
// alone and call SetHWLO only when the frequency changes later.
std::int32_t startAt(std::int64_t frequency) {
    if (state.hardwareOpen == 0 || state.acquisitionRunning == 0) return START_REFUSED;
    if (tuneWithinRange(frequency) != 0) return START_REFUSED;
    markCommonStart(selectedRate().outputRate);
    startStreaming();
    return COMMON_BLOCK_SAMPLES;
}

std::int32_t selectRate(std::int32_t index) {
    const std::optional<vqrdsp::RateChoice> rate = offeredRate(index);
    if (!rate) return 1;
    selectRateIndex(index);
    // Another factor of the same band needs nothing of the receiver: the
    // blocks take the new factor (common_extio/block_adapter.h).
    if (state.hardwareOpen == 0 || rate->bandA == (state.requestedBandA != 0)) return 0;
    const std::unique_lock<std::mutex> control = lockControl();
    const auto block = bandBlock(rate->bandA);
    writeHostRegisterBlock(block.data(), static_cast<std::uint16_t>(block.size()));
    return 0;
}

}  // namespace

}  // namespace vqr

using namespace vqr;

extern "C" {

bool EXTIO_CALL InitHW(char* name, char* model, std::int32_t* type) noexcept {
    if (name == nullptr || model == nullptr || type == nullptr) return false;
    identifyReceiver(name, model, type);
    return true;
}

bool EXTIO_CALL OpenHW() noexcept { return withoutThrowing(false, openReceiver); }

std::int32_t EXTIO_CALL StartHW(std::int32_t frequency) noexcept {
    return withoutThrowing(START_REFUSED, [frequency] { return startAt(frequency); });
}

std::int32_t EXTIO_CALL StartHW64(std::int64_t frequency) noexcept {
    return withoutThrowing(START_REFUSED, [frequency] { return startAt(frequency); });
}

void EXTIO_CALL StopHW() noexcept { withoutThrowing(stopStreaming); }

void EXTIO_CALL CloseHW() noexcept { withoutThrowing(closeHardware); }

std::int32_t EXTIO_CALL SetHWLO(std::int32_t frequency) noexcept {
    return static_cast<std::int32_t>(
        withoutThrowing(std::int64_t{0}, [frequency] { return tuneWithinRange(frequency); }));
}

std::int64_t EXTIO_CALL SetHWLO64(std::int64_t frequency) noexcept {
    return withoutThrowing(std::int64_t{0}, [frequency] { return tuneWithinRange(frequency); });
}

std::int32_t EXTIO_CALL GetHWLO() noexcept { return state.loFrequency; }
std::int64_t EXTIO_CALL GetHWLO64() noexcept { return state.loFrequency; }
// The rate selected from the list: the receiver's band once it is open.
std::int32_t EXTIO_CALL GetHWSR() noexcept { return selectedRate().outputRate; }
std::int32_t EXTIO_CALL GetStatus() noexcept { return 0; }

void EXTIO_CALL SetCallback(CommonCallback callback) noexcept {
    setCommonCallback(callback);
    state.hostCallback = acceptCoreBlock;
}

std::int32_t EXTIO_CALL ExtIoGetSrates(std::int32_t index, double* rate) noexcept {
    const std::optional<vqrdsp::RateChoice> offered = offeredRate(index);
    if (rate == nullptr || !offered) return 1;
    *rate = offered->outputRate;
    return 0;
}

std::int32_t EXTIO_CALL ExtIoGetActualSrateIdx() noexcept { return selectedRateIndex(); }

std::int32_t EXTIO_CALL ExtIoSetSrate(std::int32_t index) noexcept {
    return withoutThrowing(std::int32_t{1}, [index] { return selectRate(index); });
}

std::int32_t EXTIO_CALL ExtIoGetSetting(std::int32_t index, char* description, char* value) noexcept {
    return withoutThrowing(std::int32_t{-1},
                           [&] { return describeSetting(index, description, value) ? 0 : -1; });
}

void EXTIO_CALL ExtIoSetSetting(std::int32_t index, const char* value) noexcept {
    withoutThrowing([&] { keepSetting(index, value); });
}

// The library behaves the same for every host.
void EXTIO_CALL VersionInfo(const char*, std::int32_t, std::int32_t) noexcept {}

// The library has no window.
void EXTIO_CALL ShowGUI() noexcept {}
void EXTIO_CALL HideGUI() noexcept {}
void EXTIO_CALL SwitchGUI() noexcept {}

}  // extern "C"
