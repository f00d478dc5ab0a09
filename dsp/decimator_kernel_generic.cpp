// SPDX-License-Identifier: MIT
// The generic kernel: the plain loops, on every target. It is the model
// that the vector kernels are held to.
#include "dsp/decimator_kernel_detail.h"

namespace vqrdsp::detail {

namespace {

// Four outputs (eight floats) at a time, each summed on its own in the
// stated order: independent sums that the processor overlaps and that a
// compiler may put side by side in vectors without changing a result.
constexpr std::size_t FLOATS_AT_A_TIME = 8;

void genericHalfband(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                     std::size_t outputs, float* out) {
    const std::size_t floats = 2 * outputs;
    std::size_t f = 0;
    for (; f + FLOATS_AT_A_TIME <= floats; f += FLOATS_AT_A_TIME) {
        float acc[FLOATS_AT_A_TIME] = {};
        for (std::size_t k = tapCount; k >= 1; --k) {
            const float tap = taps[k - 1];
            const float* lo = odd + f + 2 * (tapCount - k);
            const float* hi = odd + f + 2 * (tapCount - 1 + k);
            for (std::size_t j = 0; j < FLOATS_AT_A_TIME; ++j) acc[j] = acc[j] + tap * (lo[j] + hi[j]);
        }
        for (std::size_t j = 0; j < FLOATS_AT_A_TIME; ++j) out[f + j] = acc[j] + HALFBAND_CENTRE * even[f + j];
    }
    halfbandFloats(odd, even, taps, tapCount, f / 2, outputs, out);
}

void genericSplit(const float* in, std::size_t pairs, float* even, float* odd) {
    splitPairs(in, 0, pairs, even, odd);
}

bool always() { return true; }

}  // namespace

const KernelRuns GENERIC_RUNS = {always, genericHalfband, genericSplit};

}  // namespace vqrdsp::detail
