// SPDX-License-Identifier: MIT
#include "extio_client/status_names.h"

namespace extio_client {

std::string statusText(std::int32_t code) {
    const char* name = vqr::statusName(code);
    // A null name must be caught here, because constructing a std::string from a null pointer is
    // undefined; the number is still shown.
    if (name == nullptr) {
        return "unknown status (" + std::to_string(code) + ")";
    }
    return std::string(name) + " (" + std::to_string(code) + ")";
}

std::string openResultText(std::int32_t result) {
    // Same null check as in statusText, against the separate table of open results.
    const char* name = vqr::openResultName(result);
    if (name == nullptr) {
        return "unknown open result (" + std::to_string(result) + ")";
    }
    return std::string(name) + " (" + std::to_string(result) + ")";
}

}  // namespace extio_client
