// SPDX-License-Identifier: MIT
// Control transfers as the receiver's firmware answers them: the request
// catalogue, the non-volatile memory, the FPGA loader and the register
// blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/world.h"

namespace vqr::sim::detail {

struct ControlOutcome {
    bool ok;
    std::uint32_t transferred;
};

// One control transfer to device `device` (its setup packet in wire order,
// `length` bytes of buffer). Applies the control faults and logs it.
ControlOutcome controlTransfer(World& w, int device, const std::uint8_t setup[8], std::uint8_t* buffer,
                               std::uint32_t length, Clock::time_point now);

// The code of a request named as the protocol names it ("REQ_STOP");
// nullopt when the receiver knows no such request.
std::optional<std::uint8_t> requestCode(const std::string& name);

}  // namespace vqr::sim::detail
