/*
 * Turns a status code into the name of its constant. The names are string literals, so nobody
 * frees them; an unlisted code gives a null pointer, which callers must check before printing.
 */
#include "plugin/status.h"

namespace vqr {

const char* statusName(std::uint8_t code) {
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

}  // namespace vqr
