// SPDX-License-Identifier: MIT
// The table of offered rates. Band A serves the rates below band B's
// lowest decimated one: decimating band B by more than 16 would spend its
// full rate on a narrow output, while band A is already near it.
#include "dsp/rates.h"

#include <cmath>

#include "core/protocol.h"

namespace vqrdsp {

namespace {

// The flat part of every chain, as a share of its output rate.
constexpr double PASSBAND_SHARE = 0.8;

constexpr RateChoice rateOf(bool bandA, std::uint32_t factor) {
    const std::int32_t bandRate = bandA ? vqr::BAND_A_SAMPLE_RATE : vqr::BAND_B_SAMPLE_RATE;
    return {bandA, factor, bandRate / static_cast<std::int32_t>(factor)};
}

constexpr RateChoice OFFERED_RATES[] = {
    rateOf(true, 4), rateOf(true, 2), rateOf(true, 1),
    rateOf(false, 16), rateOf(false, 8), rateOf(false, 4), rateOf(false, 2), rateOf(false, 1),
};

constexpr bool ascending() {
    for (std::size_t i = 1; i < std::size(OFFERED_RATES); ++i) {
        if (OFFERED_RATES[i - 1].outputRate >= OFFERED_RATES[i].outputRate) return false;
    }
    return true;
}
static_assert(ascending(), "the offered rates run in ascending order");

}  // namespace

std::span<const RateChoice> offeredRates() { return OFFERED_RATES; }

std::optional<RateChoice> rateChoice(double rate) {
    for (const RateChoice& choice : OFFERED_RATES) {
        if (std::fabs(rate - choice.outputRate) <= 1.0) return choice;
    }
    return std::nullopt;
}

double passbandHz(const RateChoice& choice) { return PASSBAND_SHARE * choice.outputRate; }

}  // namespace vqrdsp
