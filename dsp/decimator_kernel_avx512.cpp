// SPDX-License-Identifier: MIT
// The 512-bit kernel (AVX-512F): eight complex outputs per vector, four vectors per
// step so that the taps' broadcasts are shared and four sums run at once;
// each lane sums its output in the generic order (no fused multiply-add),
// so the results are the generic kernel's bit for bit.
// Handed out only after asking the processor. The functions are leaves
// that keep every vector in a register, so that no 64-byte value goes to
// the stack, whose alignment the Windows build does not guarantee.
#include "dsp/decimator_kernel_detail.h"

#if VQR_DECIMATOR_VECTOR_KERNELS
#include <immintrin.h>
#endif

namespace vqrdsp::detail {

#if VQR_DECIMATOR_VECTOR_KERNELS

#define VQR_AVX512 __attribute__((target("avx512f")))
#define VQR_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

namespace {

constexpr std::size_t FLOATS = 16;  // per vector

// acc + tap * (odd[lo] + odd[hi])
VQR_AVX512_INLINE __m512 tapStep(__m512 acc, __m512 tap, const float* lo, const float* hi) {
    return _mm512_add_ps(acc, _mm512_mul_ps(tap, _mm512_add_ps(_mm512_loadu_ps(lo), _mm512_loadu_ps(hi))));
}

VQR_AVX512_INLINE void finish(__m512 acc, __m512 centre, const float* even, float* out) {
    _mm512_storeu_ps(out, _mm512_add_ps(acc, _mm512_mul_ps(centre, _mm512_loadu_ps(even))));
}

VQR_AVX512 void avx512Halfband(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                           std::size_t outputs, float* out) {
    const __m512 centre = _mm512_set1_ps(HALFBAND_CENTRE);
    const std::size_t floats = 2 * outputs;
    std::size_t f = 0;
    for (; f + 4 * FLOATS <= floats; f += 4 * FLOATS) {
        __m512 a0 = _mm512_setzero_ps();
        __m512 a1 = _mm512_setzero_ps();
        __m512 a2 = _mm512_setzero_ps();
        __m512 a3 = _mm512_setzero_ps();
        for (std::size_t k = tapCount; k >= 1; --k) {
            const __m512 tap = _mm512_set1_ps(taps[k - 1]);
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
        __m512 a = _mm512_setzero_ps();
        for (std::size_t k = tapCount; k >= 1; --k) {
            a = tapStep(a, _mm512_set1_ps(taps[k - 1]), odd + f + 2 * (tapCount - k),
                        odd + f + 2 * (tapCount - 1 + k));
        }
        finish(a, centre, even + f, out + f);
    }
    halfbandFloats(odd, even, taps, tapCount, f / 2, outputs, out);
}

// Eight pairs per step: sixteen 64-bit complex samples in two vectors,
// the even ones gathered to one and the odd ones to the other.
VQR_AVX512 void avx512Split(const float* in, std::size_t pairs, float* even, float* odd) {
    const __m512i evens = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i odds = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    std::size_t p = 0;
    for (; p + 8 <= pairs; p += 8) {
        const __m512d a = _mm512_loadu_pd(in + 4 * p);
        const __m512d b = _mm512_loadu_pd(in + 4 * p + 16);
        _mm512_storeu_pd(even + 2 * p, _mm512_permutex2var_pd(a, evens, b));
        _mm512_storeu_pd(odd + 2 * p, _mm512_permutex2var_pd(a, odds, b));
    }
    splitPairs(in, p, pairs, even, odd);
}

// The run-time library's check also asks whether the system saves the
// 512-bit state.
bool usable() {
    static const bool supported = __builtin_cpu_supports("avx512f") != 0;
    return supported;
}

}  // namespace

const KernelRuns AVX512_RUNS = {usable, avx512Halfband, avx512Split};

#else

const KernelRuns AVX512_RUNS = {[] { return false; }, nullptr, nullptr};

#endif

}  // namespace vqrdsp::detail
