// SPDX-License-Identifier: MIT
// The baseline vector kernel, with the 128-bit instructions that every
// x86-64 processor has: two complex outputs per vector, four vectors per
// step so that the taps' broadcasts are shared and four sums run at once;
// each lane sums its output in the generic order (no fused multiply-add),
// so the results are the generic kernel's bit for bit.
#include "dsp/decimator_kernel_detail.h"

#if VQR_DECIMATOR_VECTOR_KERNELS
#include <emmintrin.h>
#endif

namespace vqrdsp::detail {

#if VQR_DECIMATOR_VECTOR_KERNELS

namespace {

constexpr std::size_t FLOATS = 4;  // per vector

// acc + tap * (odd[lo] + odd[hi])
inline __m128 tapStep(__m128 acc, __m128 tap, const float* lo, const float* hi) {
    return _mm_add_ps(acc, _mm_mul_ps(tap, _mm_add_ps(_mm_loadu_ps(lo), _mm_loadu_ps(hi))));
}

inline void finish(__m128 acc, __m128 centre, const float* even, float* out) {
    _mm_storeu_ps(out, _mm_add_ps(acc, _mm_mul_ps(centre, _mm_loadu_ps(even))));
}

void sse2Halfband(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                           std::size_t outputs, float* out) {
    const __m128 centre = _mm_set1_ps(HALFBAND_CENTRE);
    const std::size_t floats = 2 * outputs;
    std::size_t f = 0;
    for (; f + 4 * FLOATS <= floats; f += 4 * FLOATS) {
        __m128 a0 = _mm_setzero_ps();
        __m128 a1 = _mm_setzero_ps();
        __m128 a2 = _mm_setzero_ps();
        __m128 a3 = _mm_setzero_ps();
        for (std::size_t k = tapCount; k >= 1; --k) {
            const __m128 tap = _mm_set1_ps(taps[k - 1]);
            const float* lo = odd + f + 2 * (tapCount - k);
            const float* hi = odd + f + 2 * (tapCount - 1 + k);
            a0 = tapStep(a0, tap, lo, hi);
            a1 = tapStep(a1, tap, lo + FLOATS, hi + FLOATS);
            a2 = tapStep(a2, tap, lo + 2 * FLOATS, hi + 2 * FLOATS);
            a3 = tapStep(a3, tap, lo + 3 * FLOATS, hi + 3 * FLOATS);
        }
        finish(a0, centre, even + f, out + f);
        finish(a1, centre, even + f + FLOATS, out + f + FLOATS);
        finish(a2, centre, even + f + 2 * FLOATS, out + f + 2 * FLOATS);
        finish(a3, centre, even + f + 3 * FLOATS, out + f + 3 * FLOATS);
    }
    for (; f + FLOATS <= floats; f += FLOATS) {
        __m128 a = _mm_setzero_ps();
        for (std::size_t k = tapCount; k >= 1; --k) {
            a = tapStep(a, _mm_set1_ps(taps[k - 1]), odd + f + 2 * (tapCount - k),
                        odd + f + 2 * (tapCount - 1 + k));
        }
        finish(a, centre, even + f, out + f);
    }
    halfbandFloats(odd, even, taps, tapCount, f / 2, outputs, out);
}

// Two pairs per step: (x0 x1), (x2 x3) as 64-bit complex samples.
void sse2Split(const float* in, std::size_t pairs, float* even, float* odd) {
    std::size_t p = 0;
    for (; p + 2 <= pairs; p += 2) {
        const __m128d a = _mm_loadu_pd(reinterpret_cast<const double*>(in + 4 * p));
        const __m128d b = _mm_loadu_pd(reinterpret_cast<const double*>(in + 4 * p + 4));
        _mm_storeu_pd(reinterpret_cast<double*>(even + 2 * p), _mm_unpacklo_pd(a, b));
        _mm_storeu_pd(reinterpret_cast<double*>(odd + 2 * p), _mm_unpackhi_pd(a, b));
    }
    splitPairs(in, p, pairs, even, odd);
}

// Every x86-64 processor has it.
bool usable() { return true; }

}  // namespace

const KernelRuns SSE2_RUNS = {usable, sse2Halfband, sse2Split};

#else

const KernelRuns SSE2_RUNS = {[] { return false; }, nullptr, nullptr};

#endif

}  // namespace vqrdsp::detail
