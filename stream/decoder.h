// SPDX-License-Identifier: MIT
// Turns the raw bulk stream into float32 IQ blocks for the host's callback.
// Runs on the acquisition thread.
#pragma once

#include <cstdint>

#include "core/protocol.h"

namespace vqr {

// Decodes the first `length` bytes at `bytes` (never more than READ_SIZE,
// the size of one read), delivering every block that they complete to
// hostCallback. A read that ends inside a group leaves that group's bytes
// carried over: the next call completes the group with its own first bytes.
// A full read is length == READ_SIZE. Stops, delivering nothing more, once a close has
// told the acquisition thread to end.
void decodeTransfer(const std::uint8_t* bytes, std::int32_t length);

// Forgets the bytes of an unfinished group: the stream that follows does
// not continue it (stop, close, a read that was not decoded).
void dropCarriedBytes();

}  // namespace vqr
