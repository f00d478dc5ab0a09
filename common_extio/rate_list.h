// SPDX-License-Identifier: MIT
// The sample rates offered to the host, ascending, each with the band that
// serves it. The index the host picks is kept here. Threads: any host
// thread; the selection is an atomic index.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vqr {

struct OfferedRate {
    std::int32_t rate;  // complex samples per second delivered
    bool bandA;         // the receiver's band that feeds it
};

std::span<const OfferedRate> offeredRates();

// The entry at `index`, or nothing outside the list.
std::optional<OfferedRate> offeredRate(std::int32_t index);

// The index of `rate` in the list, or nothing.
std::optional<std::int32_t> offeredRateIndex(std::int32_t rate);

// The host's choice (0 at load: band A, the band the receiver starts in).
std::int32_t selectedRateIndex();
void selectRateIndex(std::int32_t index);

}  // namespace vqr
