// SPDX-License-Identifier: MIT
#include "common_extio/rate_list.h"

#include <atomic>

#include "core/protocol.h"

namespace vqr {

namespace {

constexpr OfferedRate OFFERED_RATES[] = {{BAND_A_SAMPLE_RATE, true}, {BAND_B_SAMPLE_RATE, false}};

std::atomic<std::int32_t> selectedIndex{0};

}  // namespace

std::span<const OfferedRate> offeredRates() { return OFFERED_RATES; }

std::optional<OfferedRate> offeredRate(std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= std::size(OFFERED_RATES)) return std::nullopt;
    return OFFERED_RATES[index];
}

std::optional<std::int32_t> offeredRateIndex(std::int32_t rate) {
    for (std::size_t k = 0; k < std::size(OFFERED_RATES); ++k)
        if (OFFERED_RATES[k].rate == rate) return static_cast<std::int32_t>(k);
    return std::nullopt;
}

std::int32_t selectedRateIndex() { return selectedIndex; }
void selectRateIndex(std::int32_t index) { selectedIndex = index; }

}  // namespace vqr
