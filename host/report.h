// SPDX-License-Identifier: MIT
// The "name: value" lines that info and calibrate print on standard
// output, and how a failed extended command is shown: its result and
// length, and the status code that the plug-in records for it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "extio_client/receiver_session.h"

namespace vqrhost {
using namespace extio_client;

void printField(std::FILE* out, const std::string& name, const std::string& value);

// "Cmd_ExtIO 8 (CMD_READ_MEASURED_OFFSET)"; "Cmd_ExtIO N" for a code that
// the plug-in does not know.
std::string commandText(std::int32_t command);

// "failed (result 0, length 0; the plug-in records STATUS_EEPROM_ERROR (14))"
std::string failureText(std::int32_t command, const CommandReply& reply);

// The status code that the plug-in records when the command fails; -1 for
// commands that do not fail or record none.
std::int32_t failureStatus(std::int32_t command);

// "0.5 dB", printed with the digits a float32 needs to come back exactly.
std::string decibelText(float value);

}  // namespace vqrhost
