// SPDX-License-Identifier: MIT
// Shared by the kernel files only: what a kernel provides to the kernel
// table (decimator_kernel.cpp), and the plain loops that every kernel
// falls back to for the outputs that do not fill a vector.
//
// The vector kernels give their instruction set function by function
// (target attributes), not to their whole file, so that whatever a kernel
// file takes from a header is compiled for the baseline.
#pragma once

#include <cstddef>

#include "dsp/decimator_kernel.h"

// The vector kernels exist for x86 with GCC-compatible compilers (run-time
// processor checks and per-function instruction sets).
#if defined(__SSE2__) && defined(__GNUC__)
#define VQR_DECIMATOR_VECTOR_KERNELS 1
#else
#define VQR_DECIMATOR_VECTOR_KERNELS 0
#endif

namespace vqrdsp::detail {

using HalfbandFunction = void (*)(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                                  std::size_t outputs, float* out);
using SplitFunction = void (*)(const float* in, std::size_t pairs, float* even, float* odd);

// What a kernel file provides, and whether the processor and the system
// can run it. On a target without the instructions it is never available.
struct KernelRuns {
    bool (*available)();
    HalfbandFunction halfband;
    SplitFunction split;
};

extern const KernelRuns GENERIC_RUNS;  // decimator_kernel_generic.cpp
extern const KernelRuns SSE2_RUNS;     // decimator_kernel_sse2.cpp
extern const KernelRuns AVX2_RUNS;     // decimator_kernel_avx2.cpp
extern const KernelRuns AVX512_RUNS;   // decimator_kernel_avx512.cpp

// The centre tap of every half-band filter.
inline constexpr float HALFBAND_CENTRE = 0.5f;

// Outputs [from, outputs) one float at a time (I and Q alike), in the
// order that halfbandRun states.
inline void halfbandFloats(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                           std::size_t from, std::size_t outputs, float* out) {
    const std::size_t k0 = tapCount;
    for (std::size_t f = 2 * from; f < 2 * outputs; ++f) {
        float acc = 0.0f;
        for (std::size_t k = k0; k >= 1; --k) {
            acc = acc + taps[k - 1] * (odd[f + 2 * (k0 - k)] + odd[f + 2 * (k0 - 1 + k)]);
        }
        out[f] = acc + HALFBAND_CENTRE * even[f];
    }
}

// Pairs [from, pairs) one by one.
inline void splitPairs(const float* in, std::size_t from, std::size_t pairs, float* even, float* odd) {
    for (std::size_t p = from; p < pairs; ++p) {
        even[2 * p] = in[4 * p];
        even[2 * p + 1] = in[4 * p + 1];
        odd[2 * p] = in[4 * p + 2];
        odd[2 * p + 1] = in[4 * p + 3];
    }
}

}  // namespace vqrdsp::detail
