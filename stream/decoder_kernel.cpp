// SPDX-License-Identifier: MIT
// Conversion of marker-free runs in chunks of eight groups (64 bytes), with
// the x86-64 baseline (SSE2), or with the 256-bit kernels where the
// processor has them. The vector loads read the stream's little-endian
// words in place, which is the byte order of every x86 processor. Other
// targets, and the generic kernel, take the per-group loop.
#include "stream/decoder_kernel.h"

#include <algorithm>
#include <cmath>

#include "stream/decoder_kernel_detail.h"

#if VQR_DECODER_VECTOR_KERNELS
#include <emmintrin.h>
#endif

namespace vqr {

namespace {

using detail::ChunkKernel;
using detail::convertGroups;

#if VQR_DECODER_VECTOR_KERNELS

// Multiplying by the reciprocal of a power of two gives exactly the quotient
// (the same real number, rounded once), provided the reciprocal itself is a
// normal number. Any other divisor keeps the division.
bool exactReciprocal(float scale, float& reciprocal) {
    int exponent = 0;
    const float mantissa = std::frexp(scale, &exponent);
    if (!std::isfinite(scale) || std::fabs(mantissa) != 0.5f) {
        return false;
    }
    reciprocal = 1.0f / scale;
    return std::isnormal(reciprocal);
}

inline __m128i load16(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template <bool Divide>
inline __m128 scaled(__m128i values, __m128 factor) {
    const __m128 f = _mm_cvtepi32_ps(values);
    return Divide ? _mm_div_ps(f, factor) : _mm_mul_ps(f, factor);
}

// Band A: 16 bytes are two complex samples, I Q I Q as 32-bit values.
template <bool Swap, bool Divide>
inline void storeBandA(__m128i v, float* out, __m128 factor) {
    if constexpr (Swap) {
        v = _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    _mm_storeu_ps(out, scaled<Divide>(v, factor));
}

// Band B: 16 bytes are four complex samples as 16-bit values. Each word is
// placed in the top half of a 32-bit lane. The multiplying kernel converts
// that lane as it is: v * 2^16 converts exactly, and its factor carries the
// extra 2^-16 (BAND_B_LANE_SCALE). The dividing kernel shifts the word down
// arithmetically first.
template <bool Swap, bool Divide>
inline void storeBandB(__m128i v, float* out, __m128 factor) {
    if constexpr (Swap) {
        v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
        v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    if constexpr (Divide) {
        _mm_storeu_ps(out, scaled<true>(_mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16), factor));
        _mm_storeu_ps(out + 4, scaled<true>(_mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16), factor));
    } else {
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_ps(out, scaled<false>(_mm_unpacklo_epi16(zero, v), factor));
        _mm_storeu_ps(out + 4, scaled<false>(_mm_unpackhi_epi16(zero, v), factor));
    }
}

constexpr float BAND_B_LANE_SCALE = 1.0f / 65'536.0f;

template <bool BandA, bool Swap, bool Divide>
std::size_t sse2Chunks(const std::uint8_t* src, std::size_t groups, float* dst,
                       float factorValue) {
    constexpr std::size_t floatsPerGroup = BandA ? 2 : 4;
    const __m128i markerHalf = _mm_set1_epi32(static_cast<int>(detail::MARKER_HALF));
    const __m128 factor = _mm_set1_ps(factorValue);
    std::size_t g = 0;
    for (; g + 8 <= groups; g += 8) {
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
        float* out = dst + floatsPerGroup * g;
        if constexpr (BandA) {
            storeBandA<Swap, Divide>(v0, out, factor);
            storeBandA<Swap, Divide>(v1, out + 4, factor);
            storeBandA<Swap, Divide>(v2, out + 8, factor);
            storeBandA<Swap, Divide>(v3, out + 12, factor);
        } else {
            storeBandB<Swap, Divide>(v0, out, factor);
            storeBandB<Swap, Divide>(v1, out + 8, factor);
            storeBandB<Swap, Divide>(v2, out + 16, factor);
            storeBandB<Swap, Divide>(v3, out + 24, factor);
        }
    }
    return g;
}

// [bandA][swap][divide]
constexpr ChunkKernel SSE2_KERNELS[2][2][2] = {
    {{sse2Chunks<false, false, false>, sse2Chunks<false, false, true>},
     {sse2Chunks<false, true, false>, sse2Chunks<false, true, true>}},
    {{sse2Chunks<true, false, false>, sse2Chunks<true, false, true>},
     {sse2Chunks<true, true, false>, sse2Chunks<true, true, true>}},
};

#endif

// Chunks through the vector kernel; a chunk that it declines (it holds a
// word that may belong to a marker) goes group by group, and the run ends
// at a real marker group.
DecoderKernel fastestKernel() {
    for (DecoderKernel kernel : {KERNEL_AVX2, KERNEL_SSE2}) {
        if (kernelAvailable(kernel)) return kernel;
    }
    return KERNEL_GENERIC;
}

// Chosen on first use, so that no other file's start-up sees it unset.
std::atomic<DecoderKernel>& kernelInUse() {
    static std::atomic<DecoderKernel> kernel{fastestKernel()};
    return kernel;
}

template <bool BandA, bool Swap>
std::size_t convertRun(const std::uint8_t* src, std::size_t groups, float* dst, float scale) {
    const DecoderKernel kernel = kernelInUse().load(std::memory_order_relaxed);
#if VQR_DECODER_VECTOR_KERNELS
    if (kernel == KERNEL_GENERIC) {
        return convertGroups<BandA, Swap>(src, 0, groups, dst, scale);
    }
    constexpr std::size_t floatsPerGroup = BandA ? 2 : 4;
    float reciprocal = 0.0f;
    const bool exact = exactReciprocal(scale, reciprocal);
    ChunkKernel chunks = nullptr;
    float factor = reciprocal;
    if (exact && kernel == KERNEL_AVX2) {
        chunks = detail::avx2ChunkKernel(BandA, Swap);
    }
    if (chunks == nullptr) {
        if (!BandA) {
            factor = reciprocal * BAND_B_LANE_SCALE;
        }
        const bool divide = !exact || !std::isnormal(factor);
        if (divide) {
            factor = scale;
        }
        chunks = SSE2_KERNELS[BandA][Swap][divide];
    }
    std::size_t g = 0;
    for (;;) {
        g += chunks(src + 8 * g, groups - g, dst + floatsPerGroup * g, factor);
        const std::size_t end = std::min(g + 8, groups);
        const std::size_t stop = convertGroups<BandA, Swap>(src, g, end, dst, scale);
        if (stop != end || end == groups) {
            return stop;
        }
        g = end;
    }
#else
    (void)kernel;
    return convertGroups<BandA, Swap>(src, 0, groups, dst, scale);
#endif
}

}  // namespace

bool kernelAvailable(DecoderKernel kernel) {
    switch (kernel) {
        case KERNEL_GENERIC: return true;
#if VQR_DECODER_VECTOR_KERNELS
        case KERNEL_SSE2: return true;
        case KERNEL_AVX2: return detail::avx2ChunkKernel(true, false) != nullptr;
#endif
        default: return false;
    }
}

DecoderKernel chosenKernel() { return kernelInUse().load(std::memory_order_relaxed); }

bool chooseKernel(DecoderKernel kernel) {
    if (!kernelAvailable(kernel)) return false;
    kernelInUse().store(kernel, std::memory_order_relaxed);
    return true;
}

std::size_t convertBandARun(const std::uint8_t* src, std::size_t groups, float* dst, bool swap,
                            float scale) {
    return swap ? convertRun<true, true>(src, groups, dst, scale)
                : convertRun<true, false>(src, groups, dst, scale);
}

std::size_t convertBandBRun(const std::uint8_t* src, std::size_t groups, float* dst, bool swap,
                            float scale) {
    return swap ? convertRun<false, true>(src, groups, dst, scale)
                : convertRun<false, false>(src, groups, dst, scale);
}

}  // namespace vqr
