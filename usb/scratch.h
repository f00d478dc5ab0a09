// SPDX-License-Identifier: MIT
// Heap scratch memory for the transient buffers of single operations
// (non-volatile memory transfers, the identity block, discovery's buffers).
// Every such buffer is taken here, so tests can make an allocation fail.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vqr {

// Exactly `bytes` bytes (uninitialised), or nullptr when memory cannot be had.
std::uint8_t* allocateScratch(std::size_t bytes);
void releaseScratch(std::uint8_t* buffer);

// Test seam: when set to n > 0, the n-th allocation from now fails (1 = the
// next one); 0 disables. Each allocation counts it down.
extern std::atomic<int> scratchFailCountdown;

}  // namespace vqr
