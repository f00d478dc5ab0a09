// The receiver's protocol vocabulary, each fact defined once: who the
// receiver is on the bus, its vendor requests, its non-volatile memory map,
// the host's extended command codes, the register block's band flag and the
// sizes of the bulk stream. The plug-in, the simulated receiver, the tests
// and the host tool all take them from here.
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

// Request codes (bRequest).
inline constexpr std::uint8_t REQ_EEPROM = 0xA2;
inline constexpr std::uint8_t REQ_FPGA_BEGIN = 0xE3;
inline constexpr std::uint8_t REQ_FPGA_DATA = 0xE4;
inline constexpr std::uint8_t REQ_FPGA_DONE = 0xE5;
inline constexpr std::uint8_t REQ_FPGA_END = 0xE8;
inline constexpr std::uint8_t REQ_STOP = 0xE9;
inline constexpr std::uint8_t REQ_CONTROL_BYTE = 0xEA;
inline constexpr std::uint8_t REQ_STATUS = 0xEC;
inline constexpr std::uint8_t REQ_REGISTER_WRITE = 0xF2;
inline constexpr std::uint8_t REQ_START = 0xF8;
inline constexpr std::uint8_t REQ_VERSION = 0xFF;

// bmRequestType: vendor request to the device.
inline constexpr std::uint8_t REQUEST_TYPE_IN = 0xC0;
inline constexpr std::uint8_t REQUEST_TYPE_OUT = 0x40;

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

inline constexpr std::int32_t CMD_GET_OPEN_RESULT = 1;
inline constexpr std::int32_t CMD_GET_DEVICE_STATUS = 2;
inline constexpr std::int32_t CMD_WRITE_IDENTITY = 3;
inline constexpr std::int32_t CMD_READ_IDENTITY = 4;
inline constexpr std::int32_t CMD_WRITE_REVISION = 5;
inline constexpr std::int32_t CMD_READ_REVISION = 6;
inline constexpr std::int32_t CMD_SET_MEASURED_OFFSET = 7;
inline constexpr std::int32_t CMD_READ_MEASURED_OFFSET = 8;
inline constexpr std::int32_t CMD_SET_CLOCK_CORRECTION = 9;
inline constexpr std::int32_t CMD_SET_DEVICE_INFO = 10;
inline constexpr std::int32_t CMD_GET_DESCRIPTION = 11;
inline constexpr std::int32_t CMD_WRITE_GAIN_CALIBRATION = 12;
inline constexpr std::int32_t CMD_READ_GAIN_CALIBRATION = 13;
inline constexpr std::int32_t CMD_SET_GAIN_CALIBRATION = 14;
inline constexpr std::int32_t CMD_GET_FIRMWARE_VERSION = 15;
inline constexpr std::int32_t CMD_IGNORED_FLAG = 16;
inline constexpr std::int32_t CMD_SET_SWAP_IQ = 17;
inline constexpr std::int32_t CMD_GET_CORRECTED_CLOCK = 18;
inline constexpr std::int32_t CMD_WRITE_REGISTER_BLOCK = 19;
inline constexpr std::int32_t CMD_NO_OPERATION = 23;
inline constexpr std::int32_t CMD_SEND_START = 25;
inline constexpr std::int32_t CMD_GET_SAMPLE_RATES = 28;
inline constexpr std::int32_t CMD_SEND_CONTROL_BYTE = 29;

// --- Register blocks ---------------------------------------------------------

// Bit 3 of a host block's flags byte: set selects band A, clear band B.
inline constexpr std::uint8_t REGISTER_FLAG_BAND_A = 0x08;

inline constexpr int REGISTER_BLOCK_BYTES = 64;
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
