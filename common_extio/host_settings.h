// SPDX-License-Identifier: MIT
// The settings that the host keeps for this library (ExtIoGetSetting and
// ExtIoSetSetting): the sample rate, the LO, the clock correction on or
// off, I and Q swapped, and the session's clock correction in ppm. The
// library itself writes nothing to disk, nor to the receiver's memory: what
// the host gives back before OpenHW is applied by OpenHW, and is lost with
// the process when no host keeps it.
//
// Threads: host threads. The kept values are taken under their own lock;
// applying them takes the control lock (plugin/control_lock.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqr {

// The host announces with this index, before giving anything back, that it
// keeps settings.
inline constexpr std::int32_t SETTINGS_KEPT_BY_HOST = -1;

enum HostSetting : std::int32_t {
    SETTING_IDENTIFIER = 0,        // SETTINGS_IDENTIFIER: values kept for another library are skipped
    SETTING_SAMPLE_RATE = 1,       // Hz, one of the offered rates
    SETTING_LO_FREQUENCY = 2,      // Hz
    SETTING_CLOCK_CORRECTION = 3,  // 1 on, 0 off
    SETTING_SWAP_IQ = 4,           // 1 swapped, 0 not
    SETTING_CORRECTION_PPM = 5,    // the correction in effect, ppm of the nominal clock
    SETTING_COUNT = 6
};

inline constexpr const char* SETTINGS_IDENTIFIER = "VQR2710 settings 1";

// The longest description and value the interface allows, terminator
// included.
inline constexpr std::size_t SETTING_TEXT_BYTES = 1024;

// Writes the setting's description and its present value; false past the
// last setting or without buffers.
bool describeSetting(std::int32_t index, char* description, char* value);

// Keeps a value the host gives back, for the next OpenHW; a value that does
// not parse, an unknown index, or anything after an identifier that is not
// SETTINGS_IDENTIFIER, is ignored.
void keepSetting(std::int32_t index, const char* value);

// After a successful open: the receiver takes the selected rate's band and
// the kept values; a kept LO is tuned and told to the host.
void applyKeptSettings();

}  // namespace vqr
