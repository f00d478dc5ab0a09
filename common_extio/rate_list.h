// SPDX-License-Identifier: MIT
// The sample rates offered to the host: the decimation's rates
// (dsp/rates.h), ascending, each served by a band and a factor. The index
// the host picks is kept here. Threads: any thread; the selection is an
// atomic index.
#pragma once

#include <cstdint>
#include <optional>

#include "dsp/rates.h"

namespace vqr {

// The entry at `index`, or nothing outside the list.
std::optional<vqrdsp::RateChoice> offeredRate(std::int32_t index);

// The index of the rate `rate` in the list, or nothing.
std::optional<std::int32_t> offeredRateIndex(std::int32_t rate);

// The host's choice; at load band A undecimated, the band the receiver
// starts in.
std::int32_t selectedRateIndex();
vqrdsp::RateChoice selectedRate();
void selectRateIndex(std::int32_t index);

}  // namespace vqr
