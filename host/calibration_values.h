// SPDX-License-Identifier: MIT
// The calibration that calibrate may write, checked before it is: what a
// plausible value is, the receiver's current values as the extended
// commands show them, and the file that keeps them before any write.
// Main thread, with the receiver open.
#pragma once

#include <cstdint>
#include <array>
#include <optional>
#include <string>

#include "extio_client/frequency_correction.h"
#include "extio_client/receiver_session.h"

namespace vqrhost {
using namespace extio_client;

// A gain calibration outside this range (dB) is refused.
inline constexpr double GAIN_CALIBRATION_LIMIT_DB = 30.0;
// A measured offset whose clock correction is larger than this (parts per
// million of the clock, the same as of the LO) is refused: the limit of a
// session's correction, for the same reason.
inline constexpr double CLOCK_CORRECTION_LIMIT_PPM = CLOCK_ERROR_LIMIT_PPM;

// A finite gain within the limit, or nullopt with `why` set.
std::optional<float> parseGainCalibration(const std::string& text, std::string& why);
// A whole offset whose correction at `loHz` stays within the limit, or
// nullopt with `why` set.
std::optional<std::int32_t> parseMeasuredOffset(const std::string& text, std::int32_t loHz, std::string& why);
// The correction that an offset measured at `loHz` asks for, in ppm.
double offsetPpm(std::int32_t offsetHz, std::int32_t loHz);

// What the receiver holds now; each value only when its command succeeded.
struct CurrentCalibration {
    std::optional<std::int32_t> measuredOffsetHz;
    std::optional<float> gainCalibrationDb;
    std::int32_t correctedClockHz = 0;
    std::optional<std::array<std::uint8_t, 32>> identity;
    std::optional<std::array<std::uint8_t, 2>> revision;
};
CurrentCalibration readCurrentCalibration(ReceiverSession& session);

// Writes the values as JSON (each with its memory address and its bytes,
// least significant first) to `path`, refusing to replace a file. Throws
// HostError (EXIT_OUTPUT).
void saveCalibrationBackup(const std::string& path, const CurrentCalibration& current, const std::string& receiver);

// "vqr2710-calibration-20240501T123456Z.json"
std::string defaultBackupName();

}  // namespace vqrhost
