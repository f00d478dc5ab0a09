// SPDX-License-Identifier: MIT
#include "common_extio/host_settings.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "common_extio/block_adapter.h"
#include "common_extio/common_interface.h"
#include "common_extio/rate_list.h"
#include "config/register_blocks.h"
#include "config/tuning.h"
#include "core/receiver_state.h"
#include "plugin/control_lock.h"
#include "plugin/lifecycle.h"

namespace vqr {

namespace {

// An empty member means the host gave no usable value, and applyKeptSettings then leaves that part
// of the state as it is. The sample rate has no member because keepSetting passes it straight to
// selectRateIndex.
struct KeptSettings {
    std::optional<std::int32_t> loFrequency;
    std::optional<bool> correctionOn;
    std::optional<bool> swapIQ;
    std::optional<double> correctionPpm;
};

// Released before applyKeptSettings takes the control lock, so the two locks are not nested here.
std::mutex keptMutex;
KeptSettings kept;              // under keptMutex
// Set by an identifier that differs from SETTINGS_IDENTIFIER; cleared by a matching one or by a
// new announcement.
bool foreignSettings = false;  // under keptMutex

// Indexed by HostSetting, so the order must follow the enum.
const char* const SETTING_DESCRIPTIONS[SETTING_COUNT] = {
    "Settings of", "Sample rate (Hz)", "LO frequency (Hz)", "Clock correction on (1) or off (0)",
    "I and Q swapped (1) or not (0)", "Clock correction (ppm)"};

std::optional<long long> parseWhole(const char* text) {
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Refuses text without digits and text with anything after the number: "96000" parses, "96000
    // Hz" does not.
    if (end == text || *end != '\0') return std::nullopt;
    return v;
}

std::optional<bool> parseFlag(const char* text) {
    const std::optional<long long> v = parseWhole(text);
    if (!v || (*v != 0 && *v != 1)) return std::nullopt;
    return *v == 1;
}

}  // namespace

bool describeSetting(std::int32_t index, char* description, char* value) {
    if (description == nullptr || value == nullptr || index < 0 || index >= SETTING_COUNT) return false;
    std::snprintf(description, SETTING_TEXT_BYTES, "%s", SETTING_DESCRIPTIONS[index]);
    // Held across the switch so that the correction is not read while applyKeptSettings is
    // changing it.
    const std::unique_lock<std::mutex> control = lockControl();
    switch (index) {
        case SETTING_IDENTIFIER: std::snprintf(value, SETTING_TEXT_BYTES, "%s", SETTINGS_IDENTIFIER); break;
        case SETTING_SAMPLE_RATE:
            std::snprintf(value, SETTING_TEXT_BYTES, "%ld", static_cast<long>(selectedRate().outputRate));
            break;
        case SETTING_LO_FREQUENCY:
            std::snprintf(value, SETTING_TEXT_BYTES, "%ld", static_cast<long>(state.loFrequency.load()));
            break;
        case SETTING_CLOCK_CORRECTION:
            std::snprintf(value, SETTING_TEXT_BYTES, "%d", state.correctionEnabled == 1 ? 1 : 0);
            break;
        case SETTING_SWAP_IQ: std::snprintf(value, SETTING_TEXT_BYTES, "%d", state.swapIQ.load() == 1 ? 1 : 0); break;
        default:
            // With a nominal clock of 100,000,000, a correction of 250 reads "2.500", which
            // applyKeptSettings turns back into 250.
            std::snprintf(value, SETTING_TEXT_BYTES, "%.3f",
                          static_cast<double>(state.clockCorrection) * 1e6 / NOMINAL_CLOCK_HZ);
            break;
    }
    return true;
}

void keepSetting(std::int32_t index, const char* value) {
    const std::lock_guard<std::mutex> lock(keptMutex);
    // Handled before the null check, since the announcement needs no value.
    if (index == SETTINGS_KEPT_BY_HOST) {
        foreignSettings = false;
        return;
    }
    if (value == nullptr) return;
    if (index == SETTING_IDENTIFIER) {
        foreignSettings = std::strcmp(value, SETTINGS_IDENTIFIER) != 0;
        return;
    }
    // Values kept before the foreign identifier arrived stay in place.
    if (foreignSettings) return;
    switch (index) {
        case SETTING_SAMPLE_RATE: {
            const std::optional<long long> rate = parseWhole(value);
            if (!rate) return;
            // A rate that is not in the list leaves the selection unchanged.
            if (const auto at = offeredRateIndex(static_cast<std::int32_t>(*rate))) selectRateIndex(*at);
            return;
        }
        case SETTING_LO_FREQUENCY: {
            const std::optional<long long> lo = parseWhole(value);
            // The range is checked at full width, before narrowing, so a huge number cannot wrap
            // into a valid frequency.
            if (lo && *lo >= TUNING_MIN_HZ && *lo <= TUNING_MAX_HZ) kept.loFrequency = static_cast<std::int32_t>(*lo);
            return;
        }
        case SETTING_CLOCK_CORRECTION:
            if (const auto on = parseFlag(value)) kept.correctionOn = *on;
            return;
        case SETTING_SWAP_IQ:
            if (const auto on = parseFlag(value)) kept.swapIQ = *on;
            return;
        case SETTING_CORRECTION_PPM: {
            char* end = nullptr;
            // strtod also accepts "nan" and "inf"; both fail the magnitude test, so the later
            // rounding gets a finite number.
            const double ppm = std::strtod(value, &end);
            // Beyond 1000 ppm the receiver's clock is not what it is said to be.
            if (end != value && *end == '\0' && std::fabs(ppm) <= 1000.0) kept.correctionPpm = ppm;
            return;
        }
        default: return;
    }
}

void applyKeptSettings() {
    KeptSettings values;
    {
        // Copied so that the receiver and the host's callback are not worked with under this lock:
        // a host may call ExtIoSetSetting from the notification. The kept values are not cleared,
        // so a later open applies them again.
        const std::lock_guard<std::mutex> lock(keptMutex);
        values = kept;
    }
    {
        const std::unique_lock<std::mutex> control = lockControl();
        // Written even when the host kept nothing, because the selected rate alone decides the
        // band.
        const auto block = bandBlock(selectedRate().bandA);
        writeHostRegisterBlock(block.data(), static_cast<std::uint16_t>(block.size()));
        if (values.swapIQ) state.swapIQ = *values.swapIQ ? 1 : 0;
        if (values.correctionOn) setClockCorrection(*values.correctionOn ? 1 : 0);
        // Comes after the on/off step because it tests the resulting state; while the correction
        // is off, a kept ppm value goes unused.
        if (values.correctionPpm && state.correctionEnabled == 1) {
            state.clockCorrection = static_cast<std::int32_t>(std::lround(*values.correctionPpm * NOMINAL_CLOCK_HZ / 1e6));
            applyEffectiveClock();
            retune();
        }
    }
    // Done after the control lock is released: a host that answers the notification with
    // ExtIoGetSetting takes that lock itself.
    if (values.loFrequency) {
        setLocalOscillator(*values.loFrequency);
        notifyHost(COMMON_STATUS_LO_CHANGED);
    }
}

}  // namespace vqr
