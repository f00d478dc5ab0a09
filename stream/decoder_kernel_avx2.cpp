// SPDX-License-Identifier: MIT
// The 256-bit chunk kernels: the same work as the baseline ones with half
// the instructions and stores. Compiled for AVX2 function by function, so
// nothing outside them needs more than the baseline, and handed out only
// after asking the processor. They are leaves that keep every vector in a
// register: no 32-byte value ever goes to the stack.
#include "stream/decoder_kernel_detail.h"

#if VQR_DECODER_VECTOR_KERNELS

#include <immintrin.h>

#define VQR_AVX2 __attribute__((target("avx2")))
#define VQR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace vqr::detail {

namespace {

template <bool Swap>
VQR_AVX2_INLINE __m256i swapped(__m256i v) {
    if constexpr (Swap) {
        return _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    return v;
}

// Four band B samples (16 bytes) sign-extended to 32-bit lanes.
VQR_AVX2_INLINE __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <bool BandA, bool Swap>
VQR_AVX2 std::size_t avx2Chunks(const std::uint8_t* src, std::size_t groups, float* dst,
                                float reciprocal) {
    constexpr std::size_t floatsPerGroup = BandA ? 2 : 4;
    const __m256i markerHalf = _mm256_set1_epi32(static_cast<int>(MARKER_HALF));
    const __m256 factor = _mm256_set1_ps(reciprocal);
    std::size_t g = 0;
    for (; g + 8 <= groups; g += 8) {
        const std::uint8_t* p = src + 8 * g;
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const __m256i hit =
            _mm256_or_si256(_mm256_cmpeq_epi32(v0, markerHalf), _mm256_cmpeq_epi32(v1, markerHalf));
        if (!_mm256_testz_si256(hit, hit)) {
            break;
        }
        float* out = dst + floatsPerGroup * g;
        if constexpr (BandA) {
            // Four complex samples per 32 bytes, I Q as 32-bit values.
            _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(swapped<Swap>(v0)), factor));
            _mm256_storeu_ps(out + 8,
                             _mm256_mul_ps(_mm256_cvtepi32_ps(swapped<Swap>(v1)), factor));
        } else {
            _mm256_storeu_ps(out,
                             _mm256_mul_ps(_mm256_cvtepi32_ps(swapped<Swap>(widen(p))), factor));
            _mm256_storeu_ps(
                out + 8, _mm256_mul_ps(_mm256_cvtepi32_ps(swapped<Swap>(widen(p + 16))), factor));
            _mm256_storeu_ps(
                out + 16, _mm256_mul_ps(_mm256_cvtepi32_ps(swapped<Swap>(widen(p + 32))), factor));
            _mm256_storeu_ps(
                out + 24, _mm256_mul_ps(_mm256_cvtepi32_ps(swapped<Swap>(widen(p + 48))), factor));
        }
    }
    return g;
}

}  // namespace

ChunkKernel avx2ChunkKernel(bool bandA, bool swap) {
    static const bool usable = __builtin_cpu_supports("avx2");
    if (!usable) {
        return nullptr;
    }
    if (bandA) {
        return swap ? avx2Chunks<true, true> : avx2Chunks<true, false>;
    }
    return swap ? avx2Chunks<false, true> : avx2Chunks<false, false>;
}

}  // namespace vqr::detail

#endif
