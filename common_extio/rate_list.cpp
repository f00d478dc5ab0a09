// SPDX-License-Identifier: MIT
#include "common_extio/rate_list.h"

#include <atomic>

#include "core/protocol.h"

namespace vqr {

namespace {

// Atomic because host threads store it while the acquisition thread reads it for incoming blocks.
// The dereference requires BAND_A_SAMPLE_RATE to be in the offered list.
std::atomic<std::int32_t> selectedIndex{*offeredRateIndex(BAND_A_SAMPLE_RATE)};

}  // namespace

std::optional<vqrdsp::RateChoice> offeredRate(std::int32_t index) {
    const auto rates = vqrdsp::offeredRates();
    if (index < 0 || static_cast<std::size_t>(index) >= rates.size()) return std::nullopt;
    return rates[static_cast<std::size_t>(index)];
}

std::optional<std::int32_t> offeredRateIndex(std::int32_t rate) {
    const auto rates = vqrdsp::offeredRates();
    for (std::size_t k = 0; k < rates.size(); ++k)
        if (rates[k].outputRate == rate) return static_cast<std::int32_t>(k);
    return std::nullopt;
}

std::int32_t selectedRateIndex() { return selectedIndex; }
// Dereferenced without a test, which relies on the stored index being within the list.
vqrdsp::RateChoice selectedRate() { return *offeredRate(selectedIndex); }
// Does no range check: callers pass an index that offeredRate or offeredRateIndex has already
// confirmed.
void selectRateIndex(std::int32_t index) { selectedIndex = index; }

}  // namespace vqr
