/*
 * Turns status and discovery codes into text for messages, keeping the number beside the name; a
 * code without a name still yields text.
 */
#include "host/status_names.h"

namespace vqrhost {

std::string statusText(std::int32_t code) {
    const char* name = vqr::statusName(code);
    // Checked first, since building a std::string from a null pointer is undefined.
    if (name == nullptr) {
        return "unknown status (" + std::to_string(code) + ")";
    }
    return std::string(name) + " (" + std::to_string(code) + ")";
}

std::string openResultText(std::int32_t result) {
    const char* name = nullptr;
    switch (result) {
        case OPEN_OK: name = "OPEN_OK"; break;
        case OPEN_FAILED: name = "OPEN_FAILED"; break;
        case OPEN_NOT_FOUND: name = "OPEN_NOT_FOUND"; break;
        default: return "unknown open result (" + std::to_string(result) + ")";
    }
    return std::string(name) + " (" + std::to_string(result) + ")";
}

}  // namespace vqrhost
