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
// A full read is length == READ_SIZE. Once a block is dropped because the
// host has stopped the stream or a close has told the acquisition thread
// to end, the rest of the read goes by undecoded (as passUndecoded).
void decodeTransfer(const std::uint8_t* bytes, std::int32_t length);

// A read of `length` bytes went by undecoded (the host had stopped): the
// groups after it stay where they are, and the group that it ends inside
// of, whose first bytes are gone, is passed over. Acquisition thread.
void passUndecoded(std::int32_t length);

// Host thread: called right before a request that starts the receiver's
// stream goes out, and again once the start is complete. The reads that
// may hold the new stream's opening marker pair (those queued before the
// start, and the first one queued after it) are then searched for the pair
// at every byte, and the groups follow it wherever it begins.
void markStreamStart();

}  // namespace vqr
