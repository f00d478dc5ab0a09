// SPDX-License-Identifier: MIT
// The receiver's non-volatile memory map as the plug-in uses it, the
// firmware version, the gain calibration and the clock correction derived
// from a measured tuning offset. Multi-byte values are stored least
// significant byte first.
#pragma once

#include <cstdint>
#include <optional>

#include "core/byte_order.h"
#include "core/protocol.h"

namespace vqr {

// REQ_VERSION as firmwareVersionFrom its two bytes; 0.0 with
// STATUS_CONTROL_ERROR when the request fails.
float readFirmwareVersion();

// major + minor * 0.01, each step rounded to single precision.
float firmwareVersionFrom(std::uint8_t major, std::uint8_t minor);

struct FirmwareVersionBytes {
    std::uint8_t major;
    std::uint8_t minor;
};

// Splits a version formed by readFirmwareVersion back into two bytes, in
// single precision; for some versions the minor byte comes out one less
// than the receiver sent (1.05 gives 01 04).
FirmwareVersionBytes splitFirmwareVersion(float version);

// Reads NV_REVISION (its bytes are not used). False when the read fails.
bool readStoredRevision();

// Reads NV_GAIN_CALIBRATION into gainCalibrationDb and returns the count;
// on failure (or when no scratch memory is had) sets it to 0.0 and returns 0.
int readGainCalibration();

// Writes the 4 bytes to NV_GAIN_CALIBRATION and takes them as
// gainCalibrationDb; returns the count. On failure sets 0.0 and returns 0.
int writeGainCalibration(const std::uint8_t bytes[4]);

// Sets gainCalibrationDb without writing the receiver.
void setGainCalibration(float valueDb);

// Reads NV_MEASURED_OFFSET (not used) and NV_CLOCK_CORRECTION into
// clockCorrection; a failed read leaves clockCorrection as it was.
void loadClockCalibration();

// The clock correction for an offset measured at the current loFrequency:
// nominalClock scaled by (loFrequency + offset) / loFrequency in single
// precision, minus nominalClock. None when loFrequency is 0 or the scaled
// clock has no int32 value.
std::optional<std::int32_t> deriveClockCorrection(std::int32_t offset);

struct OffsetResult {
    bool ok;
    int count;  // the count of the first transfer, 0 when it failed
};

// Stores a measured offset (4 bytes, int32) and the correction derived from
// it. An offset that yields no correction is refused before anything is
// written: failure, count 0, nothing recorded or changed.
OffsetResult setMeasuredOffset(const std::uint8_t bytes[4]);

// Reads NV_MEASURED_OFFSET into destination, then NV_CLOCK_CORRECTION into a
// buffer of its own that is dropped; the result is that second read's.
OffsetResult readMeasuredOffset(std::uint8_t destination[4]);

}  // namespace vqr
