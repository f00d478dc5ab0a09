// SPDX-License-Identifier: MIT
// What each extended command may do, as seen from the host: the buffer it
// may touch, the length and result it reports, the requests it may send and
// the status codes it may record. The Cmd_ExtIO fuzz target checks every
// call against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vqr::fuzz {

// The buffer a host must supply for the command: exactly the bytes that the
// command reads or writes (0 for those that do not look at it). Command 19
// takes its block length from the length argument and reads byte 0 always.
std::size_t commandBufferBytes(std::int32_t code, std::int32_t lengthOnEntry);

// One call and what surrounded it.
struct CommandCall {
    std::int32_t code = 0;
    std::int32_t lengthOnEntry = 0;
    std::vector<std::uint8_t> before;  // the buffer on entry
    const std::uint8_t* after = nullptr;
    std::int32_t lengthBack = 0;
    std::int32_t result = 0;
    std::uint8_t statusBefore = 0;
    std::uint8_t statusAfter = 0;
    std::size_t requestsSent = 0;
    bool connected = false;       // a connection was open during the call
    bool scratchMayFail = false;  // an allocation failure was armed
    // The band and rate before the call, and whether the receiver took the
    // flags byte of the call's block (its transfer succeeded with a count
    // of at least 1): only then does a register block switch the band.
    std::uint8_t bandABefore = 0;
    std::int32_t rateBefore = 0;
    bool blockTaken = false;
};

// Aborts with a message when the call broke the command's contract.
void checkCommand(const CommandCall& call);

}  // namespace vqr::fuzz
