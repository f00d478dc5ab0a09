// SPDX-License-Identifier: MIT
// The plain types that cross the transport boundary and that the receiver
// state holds: opaque handles, the interface class record and the pipe
// policy numbers with their names. Here rather than in usb/transport.h so
// that the ground can name them without reaching up into usb/.
//
// Constants and types only; no state, no threads.
#pragma once

#include <cstdint>

namespace vqr {

using DeviceListHandle = std::uintptr_t;
using DeviceHandle = std::uintptr_t;
using UsbHandle = std::uintptr_t;
inline constexpr std::uintptr_t NO_HANDLE = 0;

// A device interface class (the platform's GUID), field by field.
struct InterfaceClass {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// Pipe policy numbers (the platform's), one byte as the receiver state
// keeps them.
enum PipePolicy : std::uint8_t {
    POLICY_SHORT_PACKET_TERMINATE = 1,
    POLICY_AUTO_CLEAR_STALL = 2,
    POLICY_PIPE_TRANSFER_TIMEOUT = 3,
    POLICY_IGNORE_SHORT_PACKETS = 4,
    POLICY_ALLOW_PARTIAL_READS = 5,
    POLICY_AUTO_FLUSH = 6,
    POLICY_RAW_IO = 7,
    POLICY_MAXIMUM_TRANSFER_SIZE = 8,
    POLICY_RESET_PIPE_ON_RESUME = 9,
};

// The name of a pipe policy ("POLICY_RAW_IO"), or nullptr for a number
// that names no policy.
constexpr const char* policyName(std::uint32_t policy) {
    switch (policy) {
        case POLICY_SHORT_PACKET_TERMINATE: return "POLICY_SHORT_PACKET_TERMINATE";
        case POLICY_AUTO_CLEAR_STALL: return "POLICY_AUTO_CLEAR_STALL";
        case POLICY_PIPE_TRANSFER_TIMEOUT: return "POLICY_PIPE_TRANSFER_TIMEOUT";
        case POLICY_IGNORE_SHORT_PACKETS: return "POLICY_IGNORE_SHORT_PACKETS";
        case POLICY_ALLOW_PARTIAL_READS: return "POLICY_ALLOW_PARTIAL_READS";
        case POLICY_AUTO_FLUSH: return "POLICY_AUTO_FLUSH";
        case POLICY_RAW_IO: return "POLICY_RAW_IO";
        case POLICY_MAXIMUM_TRANSFER_SIZE: return "POLICY_MAXIMUM_TRANSFER_SIZE";
        case POLICY_RESET_PIPE_ON_RESUME: return "POLICY_RESET_PIPE_ON_RESUME";
        default: return nullptr;
    }
}

// The platform's rules for its policies, kept by every provider that keeps
// policies itself and followed by the core when it reads and sets them.
// Policies are numbered 1..POLICY_COUNT.
inline constexpr std::uint32_t POLICY_COUNT = POLICY_RESET_PIPE_ON_RESUME;

// Bytes of a policy's value: four for the two that hold a number of
// milliseconds or bytes, one for the flags.
constexpr std::uint32_t policyValueSize(std::uint32_t policy) {
    return policy == POLICY_PIPE_TRANSFER_TIMEOUT || policy == POLICY_MAXIMUM_TRANSFER_SIZE ? 4 : 1;
}

// Whether a policy exists for a pipe of that direction: SHORT_PACKET_TERMINATE
// is for OUT pipes only; IGNORE_SHORT_PACKETS, ALLOW_PARTIAL_READS,
// AUTO_FLUSH and RAW_IO for IN pipes only. False for a number outside
// 1..POLICY_COUNT.
constexpr bool policyAppliesTo(std::uint32_t policy, bool inPipe) {
    if (policy < 1 || policy > POLICY_COUNT) return false;
    if (policy == POLICY_SHORT_PACKET_TERMINATE) return !inPipe;
    if (policy >= POLICY_IGNORE_SHORT_PACKETS && policy <= POLICY_RAW_IO) return inPipe;
    return true;
}

// MAXIMUM_TRANSFER_SIZE can only be read.
constexpr bool policyWritable(std::uint32_t policy) { return policy != POLICY_MAXIMUM_TRANSFER_SIZE; }

}  // namespace vqr
