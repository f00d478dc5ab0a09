// SPDX-License-Identifier: MIT
#include "soapy/stall_watch.h"

namespace vqrsoapy {

bool StallWatch::probeDue(std::uint64_t delivered, std::chrono::steady_clock::time_point now) {
    // The first call, or any change in the count, only restarts the wait.
    if (!since_ || delivered != delivered_) {
        delivered_ = delivered;
        since_ = now;
        return false;
    }
    if (now - *since_ < STALL) return false;
    // Counting from this probe keeps the next at least 500 ms away.
    since_ = now;
    return true;
}

}  // namespace vqrsoapy
