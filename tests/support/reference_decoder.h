// SPDX-License-Identifier: MIT
// The tests' model of the decoder: the decoding rules written out plainly,
// group by group, with a state of its own. The unit tests and the decoder
// fuzz target hold the plug-in's decoder, through each of its kernels, to
// it: the same samples (bit for bit), flags, blocks, messages and state for
// every stream. It takes the stream as one byte sequence, every 8 bytes a
// group wherever the reads end, and it is written to be read, not to be
// fast. After a stream start it also searches the reads for the new
// stream's opening marker pair at every byte and moves the grouping to it,
// and it counts the bytes of reads that go by undecoded, as the decoder
// does. No threads; the caller owns it.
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
    // The first bytes of a group that a read ended inside of; while the
    // reads are searched, also those held back for a marker pair that the
    // next read may complete.
    std::vector<std::uint8_t> carriedBytes;
    bool carriedGroupLost = false;  // those bytes continue a read that went by undecoded
    std::uint32_t streamStarts = 0;
    std::uint32_t streamStartsSeen = 0;
    std::int32_t realignReads = 0;  // reads still to be searched
    std::vector<float> iqBuffer = std::vector<float>(IQ_FLOATS);
    std::vector<std::uint8_t> markerFlags = std::vector<std::uint8_t>(BLOCK_SAMPLES);

    // What the host has seen, in order.
    std::vector<DeliveredBlock> blocks;
    std::vector<std::string> alerts;

    // At most READ_SIZE of the `length` bytes, none when `length` is 0 or
    // less.
    void decodeTransfer(const std::uint8_t* bytes, std::int32_t length);

    // A read of `length` bytes that went by undecoded (the host had
    // stopped): at most READ_SIZE of them count, none is converted.
    void passUndecoded(std::int32_t length);

    // A start of the receiver's stream, as StartHW and command 25 mark it
    // (twice each: before the request and once it is complete).
    void markStreamStart() { ++streamStarts; }

private:
    void noticeStreamStart();
    void decodePlainly(const std::uint8_t* bytes, std::size_t length);
    void decodeSearched(const std::uint8_t* bytes, std::size_t length);
    void decodeGroup(const std::uint8_t* group);
    void store(float i, float q);
    void deliver();
};

}  // namespace vqr::testing
