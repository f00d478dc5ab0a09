// SPDX-License-Identifier: MIT
// The receiver's protocol vocabulary, each fact defined once: who the
// receiver is on the bus, its vendor requests, its non-volatile memory map,
// the host's extended command codes, the register block's band flag and the
// sizes of the bulk stream. The plug-in, the simulated receiver, the tests
// and the host tool all take them from here. Each code vocabulary is one
// list (core/vocabulary.h) from which its enum, its table and its name
// function come, so that messages and logs can spell a code.
//
// Constants only; no state, no threads.
#pragma once

#include <array>
#include <cstdint>

#include "core/transport_types.h"
#include "core/vocabulary.h"

namespace vqr {

// --- The receiver on the bus ---------------------------------------------

// {F1EB5354-B8CC-4606-BB7A-19A072F03EF3}
inline constexpr InterfaceClass RECEIVER_INTERFACE_GUID = {
    0xF1EB5354, 0xB8CC, 0x4606, {0xBB, 0x7A, 0x19, 0xA0, 0x72, 0xF0, 0x3E, 0xF3}};
inline constexpr std::uint16_t RECEIVER_VENDOR_ID = 0x1721;
inline constexpr std::uint16_t RECEIVER_PRODUCT_ID = 0x061B;

// --- Vendor requests ---------------------------------------------------------

// Request codes (bRequest). Unscoped with the wire's width, so that a code
// is a plain byte wherever a setup packet is built or compared.
#define VQR_VENDOR_REQUESTS(X)  \
    X(REQ_EEPROM, 0xA2)         \
    X(REQ_FPGA_BEGIN, 0xE3)     \
    X(REQ_FPGA_DATA, 0xE4)      \
    X(REQ_FPGA_DONE, 0xE5)      \
    X(REQ_FPGA_END, 0xE8)       \
    X(REQ_STOP, 0xE9)           \
    X(REQ_CONTROL_BYTE, 0xEA)   \
    X(REQ_STATUS, 0xEC)         \
    X(REQ_REGISTER_WRITE, 0xF2) \
    X(REQ_START, 0xF8)          \
    X(REQ_VERSION, 0xFF)

enum VendorRequest : std::uint8_t { VQR_VENDOR_REQUESTS(VQR_VOCABULARY_ENUMERATOR) };

inline constexpr NamedCode<VendorRequest> VENDOR_REQUESTS[] = {VQR_VENDOR_REQUESTS(VQR_VOCABULARY_ENTRY)};

// The name of a request code ("REQ_STOP"), or nullptr for a code that the
// receiver does not know.
constexpr const char* requestName(std::int32_t code) {
    switch (code) {
        VQR_VENDOR_REQUESTS(VQR_VOCABULARY_NAME_CASE)
        default: return nullptr;
    }
}

// bmRequestType: vendor request to the device.
#define VQR_REQUEST_TYPES(X)   \
    X(REQUEST_TYPE_IN, 0xC0)   \
    X(REQUEST_TYPE_OUT, 0x40)

enum RequestType : std::uint8_t { VQR_REQUEST_TYPES(VQR_VOCABULARY_ENUMERATOR) };

inline constexpr NamedCode<RequestType> REQUEST_TYPES[] = {VQR_REQUEST_TYPES(VQR_VOCABULARY_ENTRY)};

// The name of a request type ("REQUEST_TYPE_IN"), or nullptr for any other
// value.
constexpr const char* requestTypeName(std::int32_t type) {
    switch (type) {
        VQR_REQUEST_TYPES(VQR_VOCABULARY_NAME_CASE)
        default: return nullptr;
    }
}

// --- Non-volatile memory map -------------------------------------------------
// Multi-byte values are stored least significant byte first.

inline constexpr std::uint16_t NV_IDENTITY = 0x4000;          // 32 opaque bytes
inline constexpr std::uint16_t NV_MEASURED_OFFSET = 0x4020;   // int32, Hz
inline constexpr std::uint16_t NV_CLOCK_CORRECTION = 0x4024;  // int32, Hz
inline constexpr std::uint16_t NV_GAIN_CALIBRATION = 0x4028;  // float32, dB
inline constexpr std::uint16_t NV_REVISION = 0x404C;          // int8 units, int8 tenths

inline constexpr std::uint16_t NV_IDENTITY_LENGTH = 32;
inline constexpr std::uint16_t NV_MEASURED_OFFSET_LENGTH = 4;
inline constexpr std::uint16_t NV_CLOCK_CORRECTION_LENGTH = 4;
inline constexpr std::uint16_t NV_GAIN_CALIBRATION_LENGTH = 4;
inline constexpr std::uint16_t NV_REVISION_LENGTH = 2;

// --- Extended command codes of Cmd_ExtIO -----------------------------------

// Unscoped with the width of Cmd_ExtIO's command argument.
#define VQR_EXTENDED_COMMANDS(X)      \
    X(CMD_GET_OPEN_RESULT, 1)         \
    X(CMD_GET_DEVICE_STATUS, 2)       \
    X(CMD_WRITE_IDENTITY, 3)          \
    X(CMD_READ_IDENTITY, 4)           \
    X(CMD_WRITE_REVISION, 5)          \
    X(CMD_READ_REVISION, 6)           \
    X(CMD_SET_MEASURED_OFFSET, 7)     \
    X(CMD_READ_MEASURED_OFFSET, 8)    \
    X(CMD_SET_CLOCK_CORRECTION, 9)    \
    X(CMD_SET_DEVICE_INFO, 10)        \
    X(CMD_GET_DESCRIPTION, 11)        \
    X(CMD_WRITE_GAIN_CALIBRATION, 12) \
    X(CMD_READ_GAIN_CALIBRATION, 13)  \
    X(CMD_SET_GAIN_CALIBRATION, 14)   \
    X(CMD_GET_FIRMWARE_VERSION, 15)   \
    X(CMD_IGNORED_FLAG, 16)           \
    X(CMD_SET_SWAP_IQ, 17)            \
    X(CMD_GET_CORRECTED_CLOCK, 18)    \
    X(CMD_WRITE_REGISTER_BLOCK, 19)   \
    X(CMD_NO_OPERATION, 23)           \
    X(CMD_SEND_START, 25)             \
    X(CMD_GET_SAMPLE_RATES, 28)       \
    X(CMD_SEND_CONTROL_BYTE, 29)

enum ExtendedCommand : std::int32_t { VQR_EXTENDED_COMMANDS(VQR_VOCABULARY_ENUMERATOR) };

inline constexpr NamedCode<ExtendedCommand> EXTENDED_COMMANDS[] = {VQR_EXTENDED_COMMANDS(VQR_VOCABULARY_ENTRY)};

// The name of an extended command code ("CMD_SEND_START"), or nullptr for a
// code that Cmd_ExtIO does not know.
constexpr const char* commandName(std::int32_t code) {
    switch (code) {
        VQR_EXTENDED_COMMANDS(VQR_VOCABULARY_NAME_CASE)
        default: return nullptr;
    }
}

// --- Register blocks ---------------------------------------------------------

// Bit 3 of a host block's flags byte: set selects band A, clear band B.
inline constexpr std::uint8_t REGISTER_FLAG_BAND_A = 0x08;

// The register block that selects a band before streaming:
// {flags, 00, 10, 00, 00, 01, 00}, flags REGISTER_FLAG_BAND_A for band A
// and 0 for band B; the rest is what the receiver expects.
inline constexpr int BAND_BLOCK_BYTES = 7;
inline constexpr std::array<std::uint8_t, BAND_BLOCK_BYTES> bandBlock(bool bandA) {
    return {static_cast<std::uint8_t>(bandA ? REGISTER_FLAG_BAND_A : 0x00), 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
}

inline constexpr int REGISTER_BLOCK_BYTES = 64;
// The longest block the format allows: the 6-byte header and 255 data bytes.
inline constexpr int REGISTER_BLOCK_LONGEST = 6 + 255;
inline constexpr int TUNE_BLOCK_BYTES = 10;

// --- The sampling clock ----------------------------------------------------

// The receiver's sampling clock in Hz, before any correction: what OpenHW
// sets as the nominal clock, the clock the tuning word is computed against
// and the one that both bands' sample rates divide.
inline constexpr std::int32_t NOMINAL_CLOCK_HZ = 122'880'000;

// The LO frequencies that hosts offer: 0 Hz up to half the clock. The
// oscillator folds every frequency into one clock period, and above half
// the clock its word is the mirror of one below, so a higher frequency
// would tune somewhere else.
inline constexpr std::int32_t TUNING_MIN_HZ = 0;
inline constexpr std::int32_t TUNING_MAX_HZ = NOMINAL_CLOCK_HZ / 2;

// --- The bulk stream ---------------------------------------------------------

// Reads kept in flight, one per slot of the read ring.
inline constexpr int SLOT_COUNT = 64;
// Bytes asked for by one bulk read.
inline constexpr int READ_SIZE = 98'304;
// Complex samples in one block handed to the host.
inline constexpr int BLOCK_SAMPLES = 12'288;
// Complex samples per second delivered in each band.
inline constexpr std::int32_t BAND_A_SAMPLE_RATE = 192'000;
inline constexpr std::int32_t BAND_B_SAMPLE_RATE = 6'144'000;

// The 8-byte marker group FF 7F 00 80 FF 7F 00 80.
inline constexpr std::uint8_t MARKER_GROUP[8] = {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80};

}  // namespace vqr
