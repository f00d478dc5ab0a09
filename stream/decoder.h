// Turns the raw bulk stream into float32 IQ blocks for the host's callback.
// Runs on the acquisition thread.
#pragma once

#include <cstdint>

#include "core/protocol.h"

namespace vqr {

// Decodes the whole sample groups among the first `length` bytes at `bytes`
// (never more than transferSize), delivering every block that they complete
// to hostCallback. A full read is length == transferSize.
void decodeTransfer(const std::uint8_t* bytes, std::int32_t length);

}  // namespace vqr
