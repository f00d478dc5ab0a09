// SPDX-License-Identifier: MIT
// The level of a tone in complex samples: a Hann-windowed single-frequency
// transform, scaled so that a complex tone of amplitude a at that frequency
// reads a. Pure function.
#pragma once

#include <cstdint>
#include <vector>

namespace vqr::common_host {

// Level in dB relative to full scale of the component at `offsetHz` from
// the centre in `iq` (I, Q interleaved) at `rate` samples per second.
double toneLevelDbfs(const std::vector<float>& iq, double rate, double offsetHz);

}  // namespace vqr::common_host
