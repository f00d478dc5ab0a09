// Turns the raw bulk stream into float32 IQ blocks for the host's callback.
// Runs on the acquisition thread.
#pragma once

#include <cstdint>

namespace vqr {

// The 8-byte marker group FF 7F 00 80 FF 7F 00 80.
inline constexpr std::uint8_t MARKER_GROUP[8] = {0xFF, 0x7F, 0x00, 0x80, 0xFF, 0x7F, 0x00, 0x80};

// Decodes the whole sample groups among the first `length` bytes at `bytes`
// (never more than transferSize), delivering every block that they complete
// to hostCallback. A full read is length == transferSize.
void decodeTransfer(const std::uint8_t* bytes, std::int32_t length);

}  // namespace vqr
