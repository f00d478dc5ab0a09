// SPDX-License-Identifier: MIT
// Synthetic IQ for the tests: complex tones at known offsets and levels.
#pragma once

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace vqrhost::testing {

struct Tone {
    double offsetHz;
    double amplitude;  // 1.0 is full scale, 0 dBFS
};

inline std::vector<std::complex<float>> tones(std::size_t samples, double rate, const std::vector<Tone>& list) {
    std::vector<std::complex<float>> out(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        std::complex<double> sum = 0;
        for (const Tone& t : list) {
            sum += t.amplitude * std::polar(1.0, 2 * std::numbers::pi * t.offsetHz * static_cast<double>(i) / rate);
        }
        out[i] = std::complex<float>(sum);
    }
    return out;
}

}  // namespace vqrhost::testing
