// Extended command codes of Cmd_ExtIO.
#pragma once

#include <cstdint>

namespace vqr {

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

// The text of CMD_GET_DESCRIPTION: 170 characters, written into a 512-byte
// buffer followed by zeros.
inline constexpr char DESCRIPTION_TEXT[] =
    "ExtIO_VORN_QR2710_DLL_v1_0.dll. DDA 1.2 at 122.88 MHz ADC frequency. Usb data acquisition rate: "
    "6.144 kSample /5 M band for band B, 192 kSample for band A, single channel";
inline constexpr int DESCRIPTION_BUFFER_BYTES = 512;
static_assert(sizeof DESCRIPTION_TEXT - 1 == 170);

}  // namespace vqr
