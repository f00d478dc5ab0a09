// Status codes recorded in ReceiverState::statusCode. A failing step
// overwrites the code; only OpenHW writes STATUS_OK.
#pragma once

#include <cstdint>

namespace vqr {

inline constexpr std::uint8_t STATUS_OK = 0;
inline constexpr std::uint8_t STATUS_PIPE_ERROR = 4;
inline constexpr std::uint8_t STATUS_CONTROL_ERROR = 5;
inline constexpr std::uint8_t STATUS_FPGA_ERROR = 7;
inline constexpr std::uint8_t STATUS_ACK_ERROR = 8;
inline constexpr std::uint8_t STATUS_TUNE_ERROR = 11;
inline constexpr std::uint8_t STATUS_EVENT_ERROR = 13;
inline constexpr std::uint8_t STATUS_EEPROM_ERROR = 14;
inline constexpr std::uint8_t STATUS_REGISTER_ERROR = 15;

// The name of a status code ("STATUS_PIPE_ERROR"), or nullptr for a value
// that is never stored. Header-only, so hosts can spell codes by name
// without linking the plug-in.
constexpr const char* statusName(std::int32_t code) {
    switch (code) {
        case STATUS_OK: return "STATUS_OK";
        case STATUS_PIPE_ERROR: return "STATUS_PIPE_ERROR";
        case STATUS_CONTROL_ERROR: return "STATUS_CONTROL_ERROR";
        case STATUS_FPGA_ERROR: return "STATUS_FPGA_ERROR";
        case STATUS_ACK_ERROR: return "STATUS_ACK_ERROR";
        case STATUS_TUNE_ERROR: return "STATUS_TUNE_ERROR";
        case STATUS_EVENT_ERROR: return "STATUS_EVENT_ERROR";
        case STATUS_EEPROM_ERROR: return "STATUS_EEPROM_ERROR";
        case STATUS_REGISTER_ERROR: return "STATUS_REGISTER_ERROR";
        default: return nullptr;
    }
}

// Discovery results, kept in ReceiverState::openResult.
inline constexpr std::int32_t OPEN_OK = 0;
inline constexpr std::int32_t OPEN_FAILED = -1;
inline constexpr std::int32_t OPEN_NOT_FOUND = -2;

}  // namespace vqr
