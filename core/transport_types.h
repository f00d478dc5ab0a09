// SPDX-License-Identifier: MIT
// The plain types that cross the transport boundary and that the receiver
// state holds: opaque handles, the interface class record and the pipe
// policy numbers with their names, with the platform's rules for the
// policies and the record in which the providers that keep policies
// themselves hold them. Here rather than in usb/transport.h so that the
// ground can name them without reaching up into usb/.
//
// Constants, types and pure functions only; no state, no threads.
#pragma once

#include <array>
#include <cstdint>

#include "core/byte_order.h"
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

// Bit 7 of a pipe's identifier (its endpoint address) is set for an IN pipe.
constexpr bool isInPipe(std::uint8_t pipeId) { return (pipeId & 0x80) != 0; }

// Whether the platform answers a read of `policy` on pipe `pipeId` into a
// value of `length` bytes: the policy applies to the pipe's direction and
// the length is the policy's size.
constexpr bool policyReadable(std::uint32_t policy, std::uint8_t pipeId, std::uint32_t length) {
    return policyAppliesTo(policy, isInPipe(pipeId)) && length == policyValueSize(policy);
}

// Whether the platform takes a write of `policy` with a value of `length`
// bytes: as for a read, and the policy is writable.
constexpr bool policySettable(std::uint32_t policy, std::uint8_t pipeId, std::uint32_t length) {
    return policyReadable(policy, pipeId, length) && policyWritable(policy);
}

// The policies of one pipe as a provider that keeps them itself holds them
// (the libusb provider, the simulated platform): each value by its policy
// number, entry 0 unused, passed in and out as the platform does, least
// significant byte first in policyValueSize bytes. Owned by the provider's
// pipe record, under the provider's own locking.
struct PipePolicyValues {
    std::array<std::uint32_t, POLICY_COUNT + 1> byNumber{};

    std::uint32_t& operator[](std::uint32_t policy) { return byNumber[policy]; }
    std::uint32_t operator[](std::uint32_t policy) const { return byNumber[policy]; }

    // For a read that policyReadable accepts.
    void copyOut(std::uint32_t policy, void* value) const {
        auto* bytes = static_cast<std::uint8_t*>(value);
        if (policyValueSize(policy) == 4)
            storeLittleEndian32(byNumber[policy], bytes);
        else
            bytes[0] = static_cast<std::uint8_t>(byNumber[policy]);
    }

    // For a write that policySettable accepts.
    void copyIn(std::uint32_t policy, const void* value) {
        const auto* bytes = static_cast<const std::uint8_t*>(value);
        byNumber[policy] = policyValueSize(policy) == 4 ? loadLittleEndian32(bytes) : bytes[0];
    }
};

}  // namespace vqr
