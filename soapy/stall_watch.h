// SPDX-License-Identifier: MIT
// When a stream that delivers nothing is worth asking the receiver whether
// it is still there. The plug-in tells no removal: its ring stops at the
// failed read and no block comes; only a control request that fails shows
// the receiver gone (as vqrhost diagnoses a stall). A read that times out
// is the moment to ask, but a reader with short timeouts times out often,
// and a request costs a control transfer: ask once blocks have stopped for
// STALL, and then once every STALL. The reader's own, on its thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace vqrsoapy {

class StallWatch {
public:
    static constexpr std::chrono::milliseconds STALL{500};

    // After a read that timed out: `delivered`, the blocks the plug-in has
    // delivered so far. True when a probe is due now.
    bool probeDue(std::uint64_t delivered, std::chrono::steady_clock::time_point now);

private:
    std::uint64_t delivered_ = 0;
    std::optional<std::chrono::steady_clock::time_point> since_;   // of the latest block seen, or probe
};

}  // namespace vqrsoapy
