#include "host/status_names.h"

namespace vqrhost {

namespace {

const char* statusName(std::int32_t code) {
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

}  // namespace

std::string statusText(std::int32_t code) {
    const char* name = statusName(code);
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
