// SPDX-License-Identifier: MIT
// The tests' model of the decoder: the decoding rules written out plainly,
// group by group, with a state of its own. The unit tests and the decoder
// fuzz target hold the plug-in's decoder, through each of its kernels, to
// it: the same samples (bit for bit), flags, blocks, messages and state for
// every stream. It takes the stream as one byte sequence, every 8 bytes a
// group wherever the reads end, and it is written to be read, not to be
// fast. No threads; the caller owns it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/protocol.h"
#include "core/receiver_state.h"

namespace vqr::testing {

// The texts of the decoder's two messages.
inline constexpr char TOGGLE_MESSAGE[] = "Toggle sample number > 0 and != 4";
inline constexpr char ODD_INDEX_MESSAGE[] = "SampleIndex must be even in band B";

// Floats as bit patterns, so that equality is identity.
std::vector<std::uint32_t> floatBits(const float* values, std::size_t count);

// One block as the host's callback receives it.
struct DeliveredBlock {
    std::int32_t count = 0;
    std::int32_t status = 0;
    std::uint32_t offset = 0;         // the float's bits
    std::vector<std::uint32_t> iq;    // IQ_FLOATS floats' bits
    std::vector<std::uint8_t> flags;  // BLOCK_SAMPLES flags
    bool operator==(const DeliveredBlock&) const = default;
};

// The conversion of whole groups in one band, without any marker
// bookkeeping: each group's samples, I then Q.
std::vector<float> convertPlainly(const std::uint8_t* bytes, std::size_t length, bool bandA);
inline std::vector<float> convertPlainly(const std::vector<std::uint8_t>& bytes, bool bandA) {
    return convertPlainly(bytes.data(), bytes.size(), bandA);
}

struct ReferenceDecoder {
    // What the host sets between reads.
    std::uint8_t requestedBandA = 1;
    bool swapIQ = false;
    std::uint8_t statusCode = 0;
    bool callbackRegistered = true;

    // The decoder's state, named as in ReceiverState.
    std::uint8_t activeBandA = 1;
    std::uint32_t blockIndex = 0;
    std::int32_t markerCount = 0;
    bool oddIndexReported = false;
    std::array<std::uint8_t, 8> carriedBytes{};  // of a group that a read ended inside of
    std::size_t carriedLength = 0;
    std::vector<float> iqBuffer = std::vector<float>(IQ_FLOATS);
    std::vector<std::uint8_t> markerFlags = std::vector<std::uint8_t>(BLOCK_SAMPLES);

    // What the host has seen, in order.
    std::vector<DeliveredBlock> blocks;
    std::vector<std::string> alerts;

    // At most READ_SIZE of the `length` bytes, none when `length` is 0 or
    // less.
    void decodeTransfer(const std::uint8_t* bytes, std::int32_t length);

    // A stop, or a read that was not decoded: the stream that follows does
    // not continue the carried group.
    void dropCarriedBytes() { carriedLength = 0; }

private:
    void decodeGroup(const std::uint8_t* group);
    void store(float i, float q);
    void deliver();
};

}  // namespace vqr::testing
