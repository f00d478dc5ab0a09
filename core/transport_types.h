// SPDX-License-Identifier: MIT
// The plain types that cross the transport boundary and that the receiver
// state holds: opaque handles, the interface class record and the pipe
// policy numbers with their names. Here rather than in usb/transport.h so
// that the ground can name them without reaching up into usb/.
//
// Constants and types only; no state, no threads.
#pragma once

#include <cstdint>

#include "core/vocabulary.h"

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
#define VQR_PIPE_POLICIES(X)            \
    X(POLICY_SHORT_PACKET_TERMINATE, 1) \
    X(POLICY_AUTO_CLEAR_STALL, 2)       \
    X(POLICY_PIPE_TRANSFER_TIMEOUT, 3)  \
    X(POLICY_IGNORE_SHORT_PACKETS, 4)   \
    X(POLICY_ALLOW_PARTIAL_READS, 5)    \
    X(POLICY_AUTO_FLUSH, 6)             \
    X(POLICY_RAW_IO, 7)                 \
    X(POLICY_MAXIMUM_TRANSFER_SIZE, 8)  \
    X(POLICY_RESET_PIPE_ON_RESUME, 9)

enum PipePolicy : std::uint8_t { VQR_PIPE_POLICIES(VQR_VOCABULARY_ENUMERATOR) };

inline constexpr NamedCode<PipePolicy> PIPE_POLICIES[] = {VQR_PIPE_POLICIES(VQR_VOCABULARY_ENTRY)};

// The name of a pipe policy ("POLICY_RAW_IO"), or nullptr for a number
// that names no policy.
constexpr const char* policyName(std::uint32_t policy) {
    switch (policy) {
        VQR_PIPE_POLICIES(VQR_VOCABULARY_NAME_CASE)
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
