// SPDX-License-Identifier: MIT
// The counting test pattern: every complex sample carries its sequence
// number, exactly recoverable from the decoded float32 values, and no
// group of the pattern is ever a marker group.
#pragma once

#include <cstdint>

namespace vqr::sim::detail {

// The group carrying complex sample `sequence` (band A) or samples
// `sequence` and `sequence` + 1 (band B).
void writeCounterGroup(std::uint8_t* out, std::uint64_t sequence, bool bandA);

}  // namespace vqr::sim::detail
