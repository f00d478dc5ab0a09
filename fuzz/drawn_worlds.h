// SPDX-License-Identifier: MIT
// Simulated worlds and faults drawn from fuzz input: devices on the bus,
// failures of discovery, of the opening sequence, of control requests and of
// the bulk stream.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>

#include "sim/sim.h"

namespace vqr::fuzz {

// The world every session starts from: one receiver with the default
// memory, the counter pattern, reads completed only on request.
sim::Scenario quietWorld();

// A world in which discovery must fail before any receiver is opened, and
// what OpenHW must then report.
struct FailingDiscovery {
    sim::Scenario scenario;
    int scratchCountdown = 0;  // > 0: an allocation of discovery fails
    std::int32_t openResult = 0;
    std::uint8_t status = 0;   // the code discovery records (0: none)
};
FailingDiscovery drawFailingDiscovery(FuzzedDataProvider& in);

// A world in which discovery finds the receiver, with failures drawn for
// the rest of the opening sequence and for the stream.
struct OpeningWorld {
    sim::Scenario scenario;
    // Allocations that discovery makes up to the receiver: an allocation
    // failure armed beyond them hits the rest of the opening sequence.
    int discoveryAllocations = 0;
};
OpeningWorld drawOpeningWorld(FuzzedDataProvider& in);

// A failure of one later control request (it fires once: at the n-th
// matching request from now on).
sim::ControlFault drawControlFault(FuzzedDataProvider& in);

// A failure of one later flush or bulk read.
sim::PlatformFault drawStreamFault(FuzzedDataProvider& in);

}  // namespace vqr::fuzz
