// SPDX-License-Identifier: MIT
#include "tone_level.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vqr::common_host {

// Rotates the samples by -offsetHz so that the wanted component stands still and adds up while
// others largely cancel. Dividing by the window's sum restores the amplitude: a tone of 0.5 reads
// about -6 dB.
double toneLevelDbfs(const std::vector<float>& iq, double rate, double offsetHz) {
    const std::size_t n = iq.size() / 2;
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        const double phase = -2.0 * std::numbers::pi * offsetHz * static_cast<double>(k) / rate;
        sum += w * std::complex<double>(iq[2 * k], iq[2 * k + 1]) * std::polar(1.0, phase);
        windowSum += w;
    }
    const double amplitude = std::abs(sum) / windowSum;
    // The floor keeps silence finite, at -240 dB.
    return 20.0 * std::log10(std::max(amplitude, 1e-12));
}

}  // namespace vqr::common_host
