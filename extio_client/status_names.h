// SPDX-License-Identifier: MIT
// Names of the plug-in's status codes and discovery results, as the host
// reports them.
#pragma once

#include <cstdint>
#include <string>

#include "core/status.h"

namespace extio_client {

// The codes and discovery results are the plug-in's own; its header defines
// them without code to link.
using vqr::STATUS_ACK_ERROR;
using vqr::STATUS_CONTROL_ERROR;
using vqr::STATUS_EEPROM_ERROR;
using vqr::STATUS_EVENT_ERROR;
using vqr::STATUS_FPGA_ERROR;
using vqr::STATUS_OK;
using vqr::STATUS_PIPE_ERROR;
using vqr::STATUS_REGISTER_ERROR;
using vqr::STATUS_TUNE_ERROR;
using vqr::OPEN_FAILED;
using vqr::OPEN_NOT_FOUND;
using vqr::OPEN_OK;

// "STATUS_EEPROM_ERROR (14)"; a value that the plug-in never stores is
// shown as "unknown status (N)".
std::string statusText(std::int32_t code);

// "OPEN_NOT_FOUND (-2)"; other values as "unknown open result (N)".
std::string openResultText(std::int32_t result);

}  // namespace extio_client
