// SPDX-License-Identifier: MIT
// Status codes recorded in ReceiverState::statusCode. A failing step
// overwrites the code; only OpenHW writes STATUS_OK. Discovery results, kept
// in ReceiverState::openResult. Each one list (core/vocabulary.h) giving
// the enum, its table and its name function, header-only, so hosts can
// spell codes by name without linking the plug-in.
//
// Constants only; no state, no threads.
#pragma once

#include <cstdint>

#include "core/vocabulary.h"

namespace vqr {

// Unscoped with the width of statusCode.
#define VQR_STATUS_CODES(X)      \
    X(STATUS_OK, 0)              \
    X(STATUS_PIPE_ERROR, 4)      \
    X(STATUS_CONTROL_ERROR, 5)   \
    X(STATUS_FPGA_ERROR, 7)      \
    X(STATUS_ACK_ERROR, 8)       \
    X(STATUS_TUNE_ERROR, 11)     \
    X(STATUS_EVENT_ERROR, 13)    \
    X(STATUS_EEPROM_ERROR, 14)   \
    X(STATUS_REGISTER_ERROR, 15)

enum StatusCode : std::uint8_t { VQR_STATUS_CODES(VQR_VOCABULARY_ENUMERATOR) };

inline constexpr NamedCode<StatusCode> STATUS_CODES[] = {VQR_STATUS_CODES(VQR_VOCABULARY_ENTRY)};

// The name of a status code ("STATUS_PIPE_ERROR"), or nullptr for a value
// that is never stored.
constexpr const char* statusName(std::int32_t code) {
    switch (code) {
        VQR_STATUS_CODES(VQR_VOCABULARY_NAME_CASE)
        default: return nullptr;
    }
}

// Unscoped with the width of openResult.
#define VQR_OPEN_RESULTS(X) \
    X(OPEN_OK, 0)           \
    X(OPEN_FAILED, -1)      \
    X(OPEN_NOT_FOUND, -2)

enum OpenResult : std::int32_t { VQR_OPEN_RESULTS(VQR_VOCABULARY_ENUMERATOR) };

inline constexpr NamedCode<OpenResult> OPEN_RESULTS[] = {VQR_OPEN_RESULTS(VQR_VOCABULARY_ENTRY)};

// The name of a discovery result ("OPEN_NOT_FOUND"), or nullptr for a value
// that discovery never reports.
constexpr const char* openResultName(std::int32_t result) {
    switch (result) {
        VQR_OPEN_RESULTS(VQR_VOCABULARY_NAME_CASE)
        default: return nullptr;
    }
}

}  // namespace vqr
