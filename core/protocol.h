// SPDX-License-Identifier: MIT
// The receiver's protocol vocabulary, each fact defined once: who the
// receiver is on the bus, its vendor requests, its non-volatile memory map,
// the host's extended command codes, the register block's band flag and the
// sizes of the bulk stream. The plug-in, the simulated receiver, the tests
// and the host tool all take them from here. Each code vocabulary is one
// enum with a name function, so that messages and logs can spell a code.
//
// Constants only; no state, no threads.
#pragma once

#include <cstdint>

#include "core/transport_types.h"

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
enum VendorRequest : std::uint8_t {
    REQ_EEPROM = 0xA2,
    REQ_FPGA_BEGIN = 0xE3,
    REQ_FPGA_DATA = 0xE4,
    REQ_FPGA_DONE = 0xE5,
    REQ_FPGA_END = 0xE8,
    REQ_STOP = 0xE9,
    REQ_CONTROL_BYTE = 0xEA,
    REQ_STATUS = 0xEC,
    REQ_REGISTER_WRITE = 0xF2,
    REQ_START = 0xF8,
    REQ_VERSION = 0xFF,
};

// The name of a request code ("REQ_STOP"), or nullptr for a code that the
// receiver does not know.
constexpr const char* requestName(std::int32_t code) {
    switch (code) {
        case REQ_EEPROM: return "REQ_EEPROM";
        case REQ_FPGA_BEGIN: return "REQ_FPGA_BEGIN";
        case REQ_FPGA_DATA: return "REQ_FPGA_DATA";
        case REQ_FPGA_DONE: return "REQ_FPGA_DONE";
        case REQ_FPGA_END: return "REQ_FPGA_END";
        case REQ_STOP: return "REQ_STOP";
        case REQ_CONTROL_BYTE: return "REQ_CONTROL_BYTE";
        case REQ_STATUS: return "REQ_STATUS";
        case REQ_REGISTER_WRITE: return "REQ_REGISTER_WRITE";
        case REQ_START: return "REQ_START";
        case REQ_VERSION: return "REQ_VERSION";
        default: return nullptr;
    }
}

// bmRequestType: vendor request to the device.
enum RequestType : std::uint8_t {
    REQUEST_TYPE_IN = 0xC0,
    REQUEST_TYPE_OUT = 0x40,
};

// The name of a request type ("REQUEST_TYPE_IN"), or nullptr for any other
// value.
constexpr const char* requestTypeName(std::int32_t type) {
    switch (type) {
        case REQUEST_TYPE_IN: return "REQUEST_TYPE_IN";
        case REQUEST_TYPE_OUT: return "REQUEST_TYPE_OUT";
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
enum ExtendedCommand : std::int32_t {
    CMD_GET_OPEN_RESULT = 1,
    CMD_GET_DEVICE_STATUS = 2,
    CMD_WRITE_IDENTITY = 3,
    CMD_READ_IDENTITY = 4,
    CMD_WRITE_REVISION = 5,
    CMD_READ_REVISION = 6,
    CMD_SET_MEASURED_OFFSET = 7,
    CMD_READ_MEASURED_OFFSET = 8,
    CMD_SET_CLOCK_CORRECTION = 9,
    CMD_SET_DEVICE_INFO = 10,
    CMD_GET_DESCRIPTION = 11,
    CMD_WRITE_GAIN_CALIBRATION = 12,
    CMD_READ_GAIN_CALIBRATION = 13,
    CMD_SET_GAIN_CALIBRATION = 14,
    CMD_GET_FIRMWARE_VERSION = 15,
    CMD_IGNORED_FLAG = 16,
    CMD_SET_SWAP_IQ = 17,
    CMD_GET_CORRECTED_CLOCK = 18,
    CMD_WRITE_REGISTER_BLOCK = 19,
    CMD_NO_OPERATION = 23,
    CMD_SEND_START = 25,
    CMD_GET_SAMPLE_RATES = 28,
    CMD_SEND_CONTROL_BYTE = 29,
};

// The name of an extended command code ("CMD_SEND_START"), or nullptr for a
// code that Cmd_ExtIO does not know.
constexpr const char* commandName(std::int32_t code) {
    switch (code) {
        case CMD_GET_OPEN_RESULT: return "CMD_GET_OPEN_RESULT";
        case CMD_GET_DEVICE_STATUS: return "CMD_GET_DEVICE_STATUS";
        case CMD_WRITE_IDENTITY: return "CMD_WRITE_IDENTITY";
        case CMD_READ_IDENTITY: return "CMD_READ_IDENTITY";
        case CMD_WRITE_REVISION: return "CMD_WRITE_REVISION";
        case CMD_READ_REVISION: return "CMD_READ_REVISION";
        case CMD_SET_MEASURED_OFFSET: return "CMD_SET_MEASURED_OFFSET";
        case CMD_READ_MEASURED_OFFSET: return "CMD_READ_MEASURED_OFFSET";
        case CMD_SET_CLOCK_CORRECTION: return "CMD_SET_CLOCK_CORRECTION";
        case CMD_SET_DEVICE_INFO: return "CMD_SET_DEVICE_INFO";
        case CMD_GET_DESCRIPTION: return "CMD_GET_DESCRIPTION";
        case CMD_WRITE_GAIN_CALIBRATION: return "CMD_WRITE_GAIN_CALIBRATION";
        case CMD_READ_GAIN_CALIBRATION: return "CMD_READ_GAIN_CALIBRATION";
        case CMD_SET_GAIN_CALIBRATION: return "CMD_SET_GAIN_CALIBRATION";
        case CMD_GET_FIRMWARE_VERSION: return "CMD_GET_FIRMWARE_VERSION";
        case CMD_IGNORED_FLAG: return "CMD_IGNORED_FLAG";
        case CMD_SET_SWAP_IQ: return "CMD_SET_SWAP_IQ";
        case CMD_GET_CORRECTED_CLOCK: return "CMD_GET_CORRECTED_CLOCK";
        case CMD_WRITE_REGISTER_BLOCK: return "CMD_WRITE_REGISTER_BLOCK";
        case CMD_NO_OPERATION: return "CMD_NO_OPERATION";
        case CMD_SEND_START: return "CMD_SEND_START";
        case CMD_GET_SAMPLE_RATES: return "CMD_GET_SAMPLE_RATES";
        case CMD_SEND_CONTROL_BYTE: return "CMD_SEND_CONTROL_BYTE";
        default: return nullptr;
    }
}

// --- Register blocks ---------------------------------------------------------

// Bit 3 of a host block's flags byte: set selects band A, clear band B.
inline constexpr std::uint8_t REGISTER_FLAG_BAND_A = 0x08;

inline constexpr int REGISTER_BLOCK_BYTES = 64;
// The longest block the format allows: the 6-byte header and 255 data bytes.
inline constexpr int REGISTER_BLOCK_LONGEST = 6 + 255;
inline constexpr int TUNE_BLOCK_BYTES = 10;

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
