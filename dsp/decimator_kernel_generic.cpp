// SPDX-License-Identifier: MIT
// The generic kernel: the plain loops, on every target. It is the model
// that the vector kernels are held to.
#include "dsp/decimator_kernel_detail.h"

namespace vqrdsp::detail {

namespace {

void genericHalfband(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                     std::size_t outputs, float* out) {
    halfbandFloats(odd, even, taps, tapCount, 0, outputs, out);
}

void genericSplit(const float* in, std::size_t pairs, float* even, float* odd) {
    splitPairs(in, 0, pairs, even, odd);
}

bool always() { return true; }

}  // namespace

const KernelRuns GENERIC_RUNS = {always, genericHalfband, genericSplit};

}  // namespace vqrdsp::detail
