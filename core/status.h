// SPDX-License-Identifier: MIT
// Status codes recorded in ReceiverState::statusCode. A failing step
// overwrites the code; only OpenHW writes STATUS_OK. Discovery results, kept
// in ReceiverState::openResult. Each with its name function, header-only, so
// hosts can spell codes by name without linking the plug-in.
//
// Constants only; no state, no threads.
#pragma once

#include <cstdint>

namespace vqr {

// Unscoped with the width of statusCode.
enum StatusCode : std::uint8_t {
    STATUS_OK = 0,
    STATUS_PIPE_ERROR = 4,
    STATUS_CONTROL_ERROR = 5,
    STATUS_FPGA_ERROR = 7,
    STATUS_ACK_ERROR = 8,
    STATUS_TUNE_ERROR = 11,
    STATUS_EVENT_ERROR = 13,
    STATUS_EEPROM_ERROR = 14,
    STATUS_REGISTER_ERROR = 15,
};

// The name of a status code ("STATUS_PIPE_ERROR"), or nullptr for a value
// that is never stored.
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

// Unscoped with the width of openResult.
enum OpenResult : std::int32_t {
    OPEN_OK = 0,
    OPEN_FAILED = -1,
    OPEN_NOT_FOUND = -2,
};

// The name of a discovery result ("OPEN_NOT_FOUND"), or nullptr for a value
// that discovery never reports.
constexpr const char* openResultName(std::int32_t result) {
    switch (result) {
        case OPEN_OK: return "OPEN_OK";
        case OPEN_FAILED: return "OPEN_FAILED";
        case OPEN_NOT_FOUND: return "OPEN_NOT_FOUND";
        default: return nullptr;
    }
}

}  // namespace vqr
