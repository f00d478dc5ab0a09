// Names of the plug-in's status codes, as the host reports them. The host
// does not link the plug-in's core, so it keeps its own copy of the table.
#pragma once

#include <cstdint>
#include <string>

namespace vqrhost {

inline constexpr std::int32_t STATUS_OK = 0;
inline constexpr std::int32_t STATUS_PIPE_ERROR = 4;
inline constexpr std::int32_t STATUS_CONTROL_ERROR = 5;
inline constexpr std::int32_t STATUS_FPGA_ERROR = 7;
inline constexpr std::int32_t STATUS_ACK_ERROR = 8;
inline constexpr std::int32_t STATUS_TUNE_ERROR = 11;
inline constexpr std::int32_t STATUS_EVENT_ERROR = 13;
inline constexpr std::int32_t STATUS_EEPROM_ERROR = 14;
inline constexpr std::int32_t STATUS_REGISTER_ERROR = 15;

// "STATUS_EEPROM_ERROR (14)"; a value that the plug-in never stores is
// shown as "unknown status (N)".
std::string statusText(std::int32_t code);

// Discovery results, as extended command 1 reports them.
inline constexpr std::int32_t OPEN_OK = 0;
inline constexpr std::int32_t OPEN_FAILED = -1;
inline constexpr std::int32_t OPEN_NOT_FOUND = -2;

// "OPEN_NOT_FOUND (-2)"; other values as "unknown open result (N)".
std::string openResultText(std::int32_t result);

}  // namespace vqrhost
