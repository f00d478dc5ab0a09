// SPDX-License-Identifier: MIT
// The 256-bit kernel: chunks of sixteen groups (128 bytes), each checked
// for a marker group with one 64-bit compare per 32 bytes and one branch,
// stores aligned to 32 bytes.
// Handed out only after asking the processor. The chunk function is a leaf
// that keeps every vector in a register, so that no 32-byte value goes to
// the stack, whose alignment the Windows build does not guarantee.
#include "stream/decoder_kernel_detail.h"

#if VQR_DECODER_VECTOR_KERNELS
#include <immintrin.h>
#endif

namespace vqr::detail {

#if VQR_DECODER_VECTOR_KERNELS

#define VQR_AVX2 __attribute__((target("avx2")))
#define VQR_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr std::size_t CHUNK_GROUPS = 16;

VQR_AVX2_INLINE __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

template <bool Swap>
VQR_AVX2_INLINE __m256i swapped(__m256i v) {
    if constexpr (Swap) {
        return _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    return v;
}

template <bool Swap>
VQR_AVX2_INLINE void store(float* out, __m256i values, __m256 factor) {
    _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(swapped<Swap>(values)), factor));
}

// Four band B samples (16 bytes) sign-extended to 32-bit lanes.
VQR_AVX2_INLINE __m256i widen(const std::uint8_t* p) {
    return _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <bool BandA, bool Swap>
VQR_AVX2 std::size_t avx2Chunks(const std::uint8_t* src, std::size_t groups, float* samples) {
    const __m256i marker = _mm256_set1_epi64x(static_cast<long long>(MARKER_WORD));
    const __m256 factor = _mm256_set1_ps(BandA ? BAND_A_FACTOR : BAND_B_FACTOR);
    std::size_t g = 0;
    for (; g + CHUNK_GROUPS <= groups; g += CHUNK_GROUPS) {
        const std::uint8_t* p = src + 8 * g;
        const __m256i v0 = load32(p);
        const __m256i v1 = load32(p + 32);
        const __m256i v2 = load32(p + 64);
        const __m256i v3 = load32(p + 96);
        const __m256i hit =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi64(v0, marker), _mm256_cmpeq_epi64(v1, marker)),
                            _mm256_or_si256(_mm256_cmpeq_epi64(v2, marker), _mm256_cmpeq_epi64(v3, marker)));
        if (!_mm256_testz_si256(hit, hit)) {
            break;
        }
        float* out = samples + FLOATS_PER_GROUP<BandA> * g;
        if constexpr (BandA) {
            // Four complex samples per 32 bytes, I Q as 32-bit values.
            store<Swap>(out, v0, factor);
            store<Swap>(out + 8, v1, factor);
            store<Swap>(out + 16, v2, factor);
            store<Swap>(out + 24, v3, factor);
        } else {
            store<Swap>(out, widen(p), factor);
            store<Swap>(out + 8, widen(p + 16), factor);
            store<Swap>(out + 16, widen(p + 32), factor);
            store<Swap>(out + 24, widen(p + 48), factor);
            store<Swap>(out + 32, widen(p + 64), factor);
            store<Swap>(out + 40, widen(p + 80), factor);
            store<Swap>(out + 48, widen(p + 96), factor);
            store<Swap>(out + 56, widen(p + 112), factor);
        }
    }
    return g;
}

template <bool BandA, bool Swap>
std::size_t avx2Run(const std::uint8_t* src, std::size_t groups, float* samples) {
    return chunkedRun<BandA, Swap, CHUNK_GROUPS, 32>(avx2Chunks<BandA, Swap>, src, groups, samples);
}

// The run-time library's check also asks whether the system saves the
// 256-bit state.
bool usable() {
    static const bool supported = __builtin_cpu_supports("avx2") != 0;
    return supported;
}

}  // namespace

const KernelRuns AVX2_RUNS = {
    usable,
    {avx2Run<true, false>, avx2Run<true, true>},
    {avx2Run<false, false>, avx2Run<false, true>},
};

#else

const KernelRuns AVX2_RUNS = {[] { return false; }, {}, {}};

#endif

}  // namespace vqr::detail
