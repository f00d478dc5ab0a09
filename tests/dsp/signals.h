// SPDX-License-Identifier: MIT
// What the decimation tests feed a decimator and read back: complex tones
// and noise as float32 IQ, and the complex amplitude of a tone in a block
// of outputs. Test code only; single-threaded.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/decimator.h"

namespace vqrdsp::test {

// exp(j 2 pi f n) for n in [0, samples), f in cycles per sample; the phase
// kept in [0, 1) cycles in double precision before rounding to float.
inline std::vector<float> tone(double f, std::size_t samples) {
    std::vector<float> iq(2 * samples);
    for (std::size_t n = 0; n < samples; ++n) {
        const double cycles = f * double(n) - std::floor(f * double(n));
        iq[2 * n] = float(std::cos(2 * std::numbers::pi * cycles));
        iq[2 * n + 1] = float(std::sin(2 * std::numbers::pi * cycles));
    }
    return iq;
}

// Uniform noise in [-1, 1) from a fixed seed.
inline std::vector<float> noise(std::size_t samples, std::uint32_t seed) {
    std::vector<float> iq(2 * samples);
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    for (float& v : iq) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        v = float(std::int32_t(state >> 32)) * 0x1p-31f;
    }
    return iq;
}

// The complex amplitude of exp(j 2 pi f m) in outputs [from, count) of
// `iq` (f in cycles per output sample), with m counted from 0 at `from`.
// A tone through a linear filter and a decimation stays a tone, so the
// mean of its product with the conjugate tone is its amplitude alone.
inline std::complex<double> amplitudeAt(const std::vector<float>& iq, std::size_t from, std::size_t count,
                                        double f) {
    std::complex<double> sum = 0;
    for (std::size_t m = from; m < count; ++m) {
        const double t = double(m - from);
        const double cycles = f * t - std::floor(f * t);
        sum += std::complex<double>(iq[2 * m], iq[2 * m + 1]) *
               std::polar(1.0, -2 * std::numbers::pi * cycles);
    }
    return sum / double(count - from);
}

// Everything that a decimator writes for `in`, taken in one call.
inline std::vector<float> decimateWhole(Decimator& decimator, const std::vector<float>& in) {
    std::vector<float> out(2 * (in.size() / 2 / decimator.factor() + 1));
    out.resize(2 * decimator.process(in.data(), in.size() / 2, out.data()));
    return out;
}

}  // namespace vqrdsp::test
