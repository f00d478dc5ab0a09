// SPDX-License-Identifier: MIT
// The baseline vector kernel: chunks of eight groups (64 bytes) with the
// 128-bit instructions that every x86-64 processor has. The loads read the
// stream's little-endian words in place, which is the byte order of every
// x86 processor. SSE2 has no 64-bit compare: a chunk is declined when any
// of its 32-bit words equals half a marker group, and the chunk then goes
// group by group, which tells a marker group from a look-alike.
#include "stream/decoder_kernel_detail.h"

#if VQR_DECODER_VECTOR_KERNELS
#include <emmintrin.h>
#endif

namespace vqr::detail {

#if VQR_DECODER_VECTOR_KERNELS

namespace {

constexpr std::size_t CHUNK_GROUPS = 8;

inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Band A: 16 bytes are two complex samples, I Q I Q as 32-bit values.
template <bool Swap>
inline void storeBandA(__m128i v, float* out, __m128 factor) {
    if constexpr (Swap) {
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(v), factor));
}

// Band B: 16 bytes are four complex samples as 16-bit values. Each word is
// placed in the top half of a 32-bit lane, which converts exactly as the
// word times 2^16; the factor carries the extra 2^-16.
template <bool Swap>
inline void storeBandB(__m128i v, float* out, __m128 factor) {
    if constexpr (Swap) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_ps(out, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(zero, v)), factor));
    _mm_storeu_ps(out + 4, _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(zero, v)), factor));
}

template <bool BandA, bool Swap>
std::size_t sse2Chunks(const std::uint8_t* src, std::size_t groups, float* samples) {
    const __m128i markerHalf = _mm_set1_epi32(static_cast<int>(MARKER_HALF));
    const __m128 factor = _mm_set1_ps(BandA ? BAND_A_FACTOR : BAND_B_FACTOR * 0x1p-16f);
    std::size_t g = 0;
    for (; g + CHUNK_GROUPS <= groups; g += CHUNK_GROUPS) {
        const std::uint8_t* p = src + 8 * g;
        const __m128i v0 = load16(p);
        const __m128i v1 = load16(p + 16);
        const __m128i v2 = load16(p + 32);
        const __m128i v3 = load16(p + 48);
        const __m128i hit = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi32(v0, markerHalf), _mm_cmpeq_epi32(v1, markerHalf)),
            _mm_or_si128(_mm_cmpeq_epi32(v2, markerHalf), _mm_cmpeq_epi32(v3, markerHalf)));
        if (_mm_movemask_epi8(hit) != 0) {
            break;
        }
        float* out = samples + FLOATS_PER_GROUP<BandA> * g;
        if constexpr (BandA) {
            storeBandA<Swap>(v0, out, factor);
            storeBandA<Swap>(v1, out + 4, factor);
            storeBandA<Swap>(v2, out + 8, factor);
            storeBandA<Swap>(v3, out + 12, factor);
        } else {
            storeBandB<Swap>(v0, out, factor);
            storeBandB<Swap>(v1, out + 8, factor);
            storeBandB<Swap>(v2, out + 16, factor);
            storeBandB<Swap>(v3, out + 24, factor);
        }
    }
    return g;
}

template <bool BandA, bool Swap>
std::size_t sse2Run(const std::uint8_t* src, std::size_t groups, float* samples) {
    return chunkedRun<BandA, Swap, CHUNK_GROUPS, 16>(sse2Chunks<BandA, Swap>, src, groups, samples);
}

bool usable() { return true; }

}  // namespace

const KernelRuns SSE2_RUNS = {
    usable,
    {sse2Run<true, false>, sse2Run<true, true>},
    {sse2Run<false, false>, sse2Run<false, true>},
};

#else

const KernelRuns SSE2_RUNS = {[] { return false; }, {}, {}};

#endif

}  // namespace vqr::detail
