// SPDX-License-Identifier: MIT
#include "host/report.h"

#include "extio_client/status_names.h"

namespace vqrhost {
using namespace extio_client;

void printField(std::FILE* out, const std::string& name, const std::string& value) {
    // The colon is added before padding so that it stays next to the name. Values line up after 19
    // columns and a space; a longer name pushes its value right and is not cut.
    std::fprintf(out, "%-19s %s\n", (name + ":").c_str(), value.c_str());
}

std::string commandText(std::int32_t command) {
    const std::string text = "Cmd_ExtIO " + std::to_string(command);
    const char* name = vqr::commandName(command);
    return name == nullptr ? text : text + " (" + name + ")";
}

// Commands that share a status are grouped. The -1 for the rest is what failureText tests for, so
// a real status must not be negative.
std::int32_t failureStatus(std::int32_t command) {
    switch (command) {
        case CMD_GET_DEVICE_STATUS:
        case CMD_WRITE_REGISTER_BLOCK: return STATUS_REGISTER_ERROR;
        case CMD_READ_IDENTITY:
        case CMD_READ_REVISION:
        case CMD_SET_MEASURED_OFFSET:
        case CMD_READ_MEASURED_OFFSET:
        case CMD_WRITE_GAIN_CALIBRATION:
        case CMD_READ_GAIN_CALIBRATION: return STATUS_EEPROM_ERROR;
        case CMD_SET_CLOCK_CORRECTION: return STATUS_CONTROL_ERROR;  // the retune's request
        default: return -1;
    }
}

std::string failureText(std::int32_t command, const CommandReply& reply) {
    std::string text = "failed (result " + std::to_string(reply.result) + ", length " + std::to_string(reply.length);
    std::int32_t status = failureStatus(command);
    // Left out when no status is known for the command; the result and length are shown in either
    // case.
    if (status >= 0) text += "; the plug-in records " + statusText(status);
    return text + ")";
}

std::string decibelText(float value) {
    char buffer[48];
    // Nine significant digits identify any finite float32, and %g drops trailing zeros: 0.5 prints
    // as 0.5, but the float nearest 0.1 prints as 0.100000001.
    std::snprintf(buffer, sizeof buffer, "%.9g dB", static_cast<double>(value));
    return buffer;
}

}  // namespace vqrhost
