// SPDX-License-Identifier: MIT
// The decimator's inner loops: one half-band stage over a block (the
// filter evaluated at every second input), and the split of a block of
// complex samples into its even and odd ones that feeds it. They go
// through the kernel chosen at load, the fastest that the processor has;
// tests and benchmarks choose others. Called on whichever thread runs a
// decimator; a choice made on another thread takes effect at the next
// block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/kernel_table.h"

namespace vqrdsp {

using vqr::Kernel;
using vqr::KERNEL_AVX2;
using vqr::KERNEL_AVX512;
using vqr::KERNEL_COUNT;
using vqr::KERNEL_GENERIC;
using vqr::KERNEL_SSE2;
using vqr::kernelName;
using vqr::KERNELS;

// One half-band stage's outputs. A stage of 4K-1 taps sees its input as
// two sequences of complex samples (I, Q interleaved): `odd`, the inputs at
// which it writes an output, and `even`, the others. For m in [0, outputs):
//   out[m] = sum over k = K..1 of taps[k-1] * (odd[m+K-k] + odd[m+K-1+k])
//            + 1/2 * even[m]
// summed in that order (k from K down, each pair added first, the centre
// last), so that `odd` holds 2K-1 samples of history before output 0's
// newest and `even` K-1. Every kernel sums in that order for each output on
// its own, which makes every kernel's results bit-identical to the generic
// one's.
void halfbandRun(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                 std::size_t outputs, float* out);

// Splits `pairs` pairs of complex samples from `in` (I, Q interleaved):
// sample 2p to even[p], sample 2p+1 to odd[p].
void splitRun(const float* in, std::size_t pairs, float* even, float* odd);

// The kernels (core/kernel_table.h) each have a row in the decimator's
// table (decimator_kernel.cpp) and a file of their own.
// Whether this build and this processor can run `kernel`.
bool kernelAvailable(Kernel kernel);

// The kernel that the decimators use: the fastest available one at load.
// Tests and benchmarks choose another; an unavailable one is refused
// (false) and the choice stays.
Kernel chosenKernel();
bool chooseKernel(Kernel kernel);

}  // namespace vqrdsp
