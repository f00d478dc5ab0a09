// SPDX-License-Identifier: MIT
// The 256-bit kernel: four complex outputs per vector, four vectors per
// step so that the taps' broadcasts are shared and four sums run at once;
// each lane sums its output in the generic order (no fused multiply-add),
// so the results are the generic kernel's bit for bit.
// Handed out only after asking the processor. The functions are leaves
// that keep every vector in a register, so that no 32-byte value goes to
// the stack, whose alignment the Windows build does not guarantee.
#include "dsp/decimator_kernel_detail.h"

#if VQR_DECIMATOR_VECTOR_KERNELS
#include <immintrin.h>
#endif

namespace vqrdsp::detail {

#if VQR_DECIMATOR_VECTOR_KERNELS

#define VQR_AVX2 __attribute__((target("avx2")))
#define VQR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr std::size_t FLOATS = 8;  // per vector

// acc + tap * (odd[lo] + odd[hi])
VQR_AVX2_INLINE __m256 tapStep(__m256 acc, __m256 tap, const float* lo, const float* hi) {
    return _mm256_add_ps(acc, _mm256_mul_ps(tap, _mm256_add_ps(_mm256_loadu_ps(lo), _mm256_loadu_ps(hi))));
}

VQR_AVX2_INLINE void finish(__m256 acc, __m256 centre, const float* even, float* out) {
    _mm256_storeu_ps(out, _mm256_add_ps(acc, _mm256_mul_ps(centre, _mm256_loadu_ps(even))));
}

VQR_AVX2 void avx2Halfband(const float* odd, const float* even, const float* taps, std::size_t tapCount,
                           std::size_t outputs, float* out) {
    const __m256 centre = _mm256_set1_ps(HALFBAND_CENTRE);
    const std::size_t floats = 2 * outputs;
    std::size_t f = 0;
    for (; f + 4 * FLOATS <= floats; f += 4 * FLOATS) {
        __m256 a0 = _mm256_setzero_ps();
        __m256 a1 = _mm256_setzero_ps();
        __m256 a2 = _mm256_setzero_ps();
        __m256 a3 = _mm256_setzero_ps();
        for (std::size_t k = tapCount; k >= 1; --k) {
            const __m256 tap = _mm256_broadcast_ss(taps + k - 1);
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
        __m256 a = _mm256_setzero_ps();
        for (std::size_t k = tapCount; k >= 1; --k) {
            a = tapStep(a, _mm256_broadcast_ss(taps + k - 1), odd + f + 2 * (tapCount - k),
                        odd + f + 2 * (tapCount - 1 + k));
        }
        finish(a, centre, even + f, out + f);
    }
    halfbandFloats(odd, even, taps, tapCount, f / 2, outputs, out);
}

// Four pairs per step: (x0 x1 x2 x3), (x4 x5 x6 x7) as 64-bit complex
// samples, interleaved within each half and put in order across them.
VQR_AVX2 void avx2Split(const float* in, std::size_t pairs, float* even, float* odd) {
    std::size_t p = 0;
    for (; p + 4 <= pairs; p += 4) {
        const __m256d a = _mm256_loadu_pd(reinterpret_cast<const double*>(in + 4 * p));
        const __m256d b = _mm256_loadu_pd(reinterpret_cast<const double*>(in + 4 * p + 8));
        const __m256d lo = _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        const __m256d hi = _mm256_permute4x64_pd(_mm256_unpackhi_pd(a, b), _MM_SHUFFLE(3, 1, 2, 0));
        _mm256_storeu_pd(reinterpret_cast<double*>(even + 2 * p), lo);
        _mm256_storeu_pd(reinterpret_cast<double*>(odd + 2 * p), hi);
    }
    splitPairs(in, p, pairs, even, odd);
}

bool usable() {
    static const bool supported = __builtin_cpu_supports("avx2") != 0;
    return supported;
}

}  // namespace

const KernelRuns AVX2_RUNS = {usable, avx2Halfband, avx2Split};

#else

const KernelRuns AVX2_RUNS = {[] { return false; }, nullptr, nullptr};

#endif

}  // namespace vqrdsp::detail
