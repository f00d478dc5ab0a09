// SPDX-License-Identifier: MIT
#include "usb/scratch.h"

#include <cstdlib>

namespace vqr {

// Wraps malloc and free, with an atomic countdown that can make a chosen allocation fail.
std::atomic<int> scratchFailCountdown{0};

std::uint8_t* allocateScratch(std::size_t bytes) {
    int remaining = scratchFailCountdown.load();
    while (remaining > 0 && !scratchFailCountdown.compare_exchange_weak(remaining, remaining - 1)) {
    }
    // remaining holds the value before the decrement: from 2, one call passes and the next fails.
    if (remaining == 1) return nullptr;
    // malloc(0) may return null, which callers would take for failure.
    return static_cast<std::uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
}

void releaseScratch(std::uint8_t* buffer) { std::free(buffer); }

}  // namespace vqr
