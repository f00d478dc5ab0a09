// SPDX-License-Identifier: MIT
#include "calibration/nv_parameters.h"

#include <bit>
#include <cfloat>
#include <cmath>

#include "core/receiver_state.h"
#include "core/status.h"
#include "usb/vendor_request.h"

namespace vqr {

// The version and the correction are what the receiver and the host have
// always seen: single precision throughout, no wider intermediates.
static_assert(FLT_EVAL_METHOD == 0, "float arithmetic must be evaluated in single precision");

namespace {

constexpr float HUNDREDTH = 0.01f;
// Pins the exact bits of the constant, since every version's minor part is a product with it.
static_assert(std::bit_cast<std::uint32_t>(HUNDREDTH) == 0x3C23D70A);

// A float holds 2^31 exactly but not 2^31 - 1, hence the strict upper comparison below; -2^31
// itself is still in range.
constexpr float INT32_LIMIT = 2147483648.0f;  // 2^31

// Truncates toward zero; none for NaN or a value outside int32.
std::optional<std::int32_t> truncateToInt32(float value) {
    // NaN fails both comparisons, so the negated form rejects it too. The cast is undefined for
    // anything rejected here.
    if (!(value >= -INT32_LIMIT && value < INT32_LIMIT)) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

// Goes through unsigned because signed overflow is undefined: 2147483647 + 1 gives -2147483648.
std::int32_t wrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t wrappingSubtract(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

// A failed request returns 0, as a reply of two zero bytes does; only the status code set here
// tells them apart.
float readFirmwareVersion() {
    std::uint8_t reply[2] = {0, 0};
    const RequestResult r = vendorRequest(inRequest(REQ_VERSION, 0, 2), reply);
    if (!r.ok) {
        state.statusCode = STATUS_CONTROL_ERROR;
        return 0.0f;
    }
    return firmwareVersionFrom(reply[0], reply[1]);
}

// Major 2 and minor 5 give 2.05. A minor above 99 carries into the whole part: 2 and 150 give 3.5.
float firmwareVersionFrom(std::uint8_t major, std::uint8_t minor) {
    const float minorF = static_cast<float>(minor);
    const float hundredths = minorF * HUNDREDTH;
    const float majorF = static_cast<float>(major);
    return hundredths + majorF;
}

// Undoes firmwareVersionFrom for minors below 100: 2.5 gives major 2, then 250 - 200 = 50. NaN and
// infinities give 0 and 0, and each part keeps only its low byte.
FirmwareVersionBytes splitFirmwareVersion(float version) {
    const std::int32_t major = truncateToInt32(std::floor(version)).value_or(0);
    const float scaled = version * 100.0f;
    const std::int32_t minor = truncateToInt32(std::floor(scaled)).value_or(0);
    // The product is unsigned because 100 * major can exceed int32.
    const std::int32_t remainder = wrappingSubtract(minor, static_cast<std::int32_t>(100u * static_cast<std::uint32_t>(major)));
    return FirmwareVersionBytes{static_cast<std::uint8_t>(major & 0xFF),
                                static_cast<std::uint8_t>(remainder & 0xFF)};
}

// Only the success of the read matters; the bytes are discarded.
bool readStoredRevision() {
    std::uint8_t revision[NV_REVISION_LENGTH];
    return readEeprom(NV_REVISION, NV_REVISION_LENGTH, revision).ok;
}

// A failed read resets the gain to 0 dB instead of keeping the earlier value.
int readGainCalibration() {
    std::uint8_t bytes[NV_GAIN_CALIBRATION_LENGTH];
    const EepromResult r = readEeprom(NV_GAIN_CALIBRATION, NV_GAIN_CALIBRATION_LENGTH, bytes);
    if (!r.ok) {
        state.gainCalibrationDb = 0.0;
        return 0;
    }
    state.gainCalibrationDb = static_cast<double>(float32FromLittleEndian(bytes));
    return r.count;
}

// The gain in use changes only after the write: to the new value on success, to 0 dB on failure.
int writeGainCalibration(const std::uint8_t bytes[4]) {
    const EepromResult r = writeEeprom(NV_GAIN_CALIBRATION, bytes, NV_GAIN_CALIBRATION_LENGTH);
    if (!r.ok) {
        state.gainCalibrationDb = 0.0;
        return 0;
    }
    state.gainCalibrationDb = static_cast<double>(float32FromLittleEndian(bytes));
    return r.count;
}

// Changes the value in memory only; the EEPROM keeps its own, which the next readGainCalibration
// brings back.
void setGainCalibration(float valueDb) { state.gainCalibrationDb = static_cast<double>(valueDb); }

void loadClockCalibration() {
    std::uint8_t bytes[4];
    readEeprom(NV_MEASURED_OFFSET, NV_MEASURED_OFFSET_LENGTH, bytes);
    // If this read fails, the correction already in the state stays, unlike the gain calibration.
    if (readEeprom(NV_CLOCK_CORRECTION, NV_CLOCK_CORRECTION_LENGTH, bytes).ok) {
        state.clockCorrection = int32FromLittleEndian(bytes);
    }
}

// Computes nominal / lo * (lo + offset) - nominal. With nominal 64,000,000, lo 8,000,000 and
// offset 100, the ratio is 8, the product 64,000,800 and the correction 800. There is no result
// for a zero lo or a product outside int32.
std::optional<std::int32_t> deriveClockCorrection(std::int32_t offset) {
    const std::int32_t lo = state.loFrequency;
    const std::int32_t nominal = state.nominalClock;
    if (lo == 0) return std::nullopt;
    const std::int32_t sum = wrappingAdd(lo, offset);
    // The quotient first, then the product, each rounded to single precision.
    const float nominalF = static_cast<float>(nominal);
    const float loF = static_cast<float>(lo);
    const float ratio = nominalF / loF;
    const float sumF = static_cast<float>(sum);
    // Single precision limits the resolution: between 2^25 and 2^26 the product is a multiple of
    // 4.
    const float scaled = ratio * sumF;
    const std::optional<std::int32_t> corrected = truncateToInt32(scaled);
    if (!corrected) return std::nullopt;
    return wrappingSubtract(*corrected, nominal);
}

// The correction depends on the LO frequency at the time of the call. It is derived before any
// write, so an unusable offset leaves both EEPROM and state untouched.
OffsetResult setMeasuredOffset(const std::uint8_t bytes[4]) {
    const std::optional<std::int32_t> correction = deriveClockCorrection(int32FromLittleEndian(bytes));
    if (!correction) return OffsetResult{false, 0};
    const EepromResult offsetWrite = writeEeprom(NV_MEASURED_OFFSET, bytes, NV_MEASURED_OFFSET_LENGTH);
    if (!offsetWrite.ok) return OffsetResult{false, 0};
    // Takes effect before the second write, so if that one fails, the new correction is in use and
    // the new offset stored although ok is false.
    state.clockCorrection = *correction;
    std::uint8_t encoded[4];
    int32ToLittleEndian(*correction, encoded);
    const EepromResult correctionWrite = writeEeprom(NV_CLOCK_CORRECTION, encoded, NV_CLOCK_CORRECTION_LENGTH);
    return OffsetResult{correctionWrite.ok, offsetWrite.count};
}

// Succeeds only if both values can be read, but returns just the offset and leaves the correction
// in use alone. The destination may be filled even when ok is false.
OffsetResult readMeasuredOffset(std::uint8_t destination[4]) {
    const EepromResult offsetRead = readEeprom(NV_MEASURED_OFFSET, NV_MEASURED_OFFSET_LENGTH, destination);
    if (!offsetRead.ok) return OffsetResult{false, 0};
    std::uint8_t dropped[NV_CLOCK_CORRECTION_LENGTH];
    const EepromResult correctionRead = readEeprom(NV_CLOCK_CORRECTION, NV_CLOCK_CORRECTION_LENGTH, dropped);
    return OffsetResult{correctionRead.ok, offsetRead.count};
}

}  // namespace vqr
