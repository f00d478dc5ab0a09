// SPDX-License-Identifier: MIT
// The median that the benchmarks report over their rounds and slices.
#pragma once

#include <algorithm>
#include <vector>

namespace vqr::bench {

// The middle value, or the mean of the two middle ones; 0 for no values.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace vqr::bench
