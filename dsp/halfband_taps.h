// SPDX-License-Identifier: MIT
// The half-band stages of the decimation chains, designed once by
// tools/design_halfbands.py and kept as tables. A chain of factor 2^n runs
// the last n stages of the list; the last one of every chain is the
// sharpest, the earlier ones run at higher rates with wider transitions.
// Constants only; any thread.
#pragma once

#include <cstddef>
#include <span>

namespace vqrdsp {

// A half-band filter of 4K-1 taps: 1/2 at its centre, zero at every other
// even distance from it, symmetric. `taps[k-1]` is the tap at distance
// 2k-1 from the centre, k = 1..K.
struct HalfbandDesign {
    std::span<const float> taps;
    std::size_t length() const { return 4 * taps.size() - 1; }
};

// The most stages a chain has (factor 16).
inline constexpr std::size_t MAX_HALFBAND_STAGES = 4;

// Stage `fromEnd` (1 = the last of every chain, running at twice the
// output rate .. MAX_HALFBAND_STAGES = the first of a factor-16 chain).
HalfbandDesign halfbandFromEnd(std::size_t fromEnd);

}  // namespace vqrdsp
