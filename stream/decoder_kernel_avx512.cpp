// SPDX-License-Identifier: MIT
// The 512-bit kernel (AVX-512F). A 64-byte vector is eight groups, one per
// 64-bit lane, so one compare tells exactly which groups are marker
// groups. The main loop takes 32 groups (256 bytes) per step and checks
// them with four compares chained through a mask register and one branch
// (band A: 16 groups per step at half width, see avx512Run); a step that
// holds a marker group is taken again eight groups at a time, and the
// vector with the marker group stores only the lanes before it.
// The groups up to the output's next 64-byte boundary and the last ones
// of a run go through masked loads and stores, which touch no byte outside
// their lanes. Handed out only after asking the processor.
//
// Everything is inlined into the run functions, which are leaves that keep
// every vector in a register: no 64-byte value goes to the stack, whose
// alignment the Windows build does not guarantee (the cross-built object
// has no vector access to the stack at all).
#include "stream/decoder_kernel_detail.h"

#if VQR_DECODER_VECTOR_KERNELS
// GCC's AVX-512 intrinsics start from deliberately undefined vectors,
// which its own -Wmaybe-uninitialized reports where they are inlined.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace vqr::detail {

#if VQR_DECODER_VECTOR_KERNELS

#define VQR_AVX512 __attribute__((target("avx512f")))
#define VQR_AVX512_INLINE __attribute__((target("avx512f"), always_inline)) inline

namespace {

constexpr std::size_t VECTOR_GROUPS = 8;
constexpr std::size_t STEP_GROUPS = 4 * VECTOR_GROUPS;

VQR_AVX512_INLINE __m512i load64(const std::uint8_t* p) { return _mm512_loadu_si512(p); }

// The lanes of the first n (at most 8) groups.
VQR_AVX512_INLINE __mmask8 firstGroups(std::size_t n) {
    return n >= VECTOR_GROUPS ? __mmask8(0xFF) : __mmask8((1u << n) - 1);
}

VQR_AVX512_INLINE __mmask8 markerLanes(__m512i v, __m512i marker) {
    return _mm512_cmpeq_epi64_mask(v, marker);
}

// Band A: 64 bytes are eight complex samples, I Q as 32-bit values; the
// swap exchanges the halves of each group.
template <bool Swap>
VQR_AVX512_INLINE __m512 bandAFloats(__m512i v, __m512 factor) {
    if constexpr (Swap) {
        v = _mm512_rol_epi64(v, 32);
    }
    return _mm512_mul_ps(_mm512_cvtepi32_ps(v), factor);
}

// Band B: 32 bytes are eight complex samples as 16-bit values, widened to
// one 32-bit lane each; the swap exchanges neighbouring lanes.
template <bool Swap>
VQR_AVX512_INLINE __m512 bandBFloats(__m256i words, __m512 factor) {
    __m512i v = _mm512_cvtepi16_epi32(words);
    if constexpr (Swap) {
        v = _mm512_shuffle_epi32(v, _MM_PERM_CDAB);
    }
    return _mm512_mul_ps(_mm512_cvtepi32_ps(v), factor);
}

VQR_AVX512_INLINE __m256i load32(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Eight groups at `src` (64 bytes loaded as `v`) to `samples`.
template <bool BandA, bool Swap>
VQR_AVX512_INLINE void storeVector(const std::uint8_t* src, __m512i v, float* samples, __m512 factor) {
    if constexpr (BandA) {
        _mm512_storeu_ps(samples, bandAFloats<Swap>(v, factor));
    } else {
        _mm512_storeu_ps(samples, bandBFloats<Swap>(load32(src), factor));
        _mm512_storeu_ps(samples + 16, bandBFloats<Swap>(load32(src + 32), factor));
    }
}

// The first n (at most 8) groups of `v` to `samples`, nothing beyond them.
template <bool BandA, bool Swap>
VQR_AVX512_INLINE void storeFirst(__m512i v, std::size_t n, float* samples, __m512 factor) {
    if constexpr (BandA) {
        _mm512_mask_storeu_epi64(samples, firstGroups(n), _mm512_castps_si512(bandAFloats<Swap>(v, factor)));
    } else {
        // Each group is four floats: two 64-bit lanes of the output.
        const unsigned lanes = n >= VECTOR_GROUPS ? 0xFFFFu : (1u << (2 * n)) - 1;
        const __m512 low = bandBFloats<Swap>(_mm512_castsi512_si256(v), factor);
        const __m512 high = bandBFloats<Swap>(_mm512_extracti64x4_epi64(v, 1), factor);
        _mm512_mask_storeu_epi64(samples, __mmask8(lanes), _mm512_castps_si512(low));
        _mm512_mask_storeu_epi64(samples + 16, __mmask8(lanes >> 8), _mm512_castps_si512(high));
    }
}

// At most eight groups through masked loads and stores: converts them up
// to the first marker group and returns how many it converted.
template <bool BandA, bool Swap>
VQR_AVX512_INLINE std::size_t convertFew(const std::uint8_t* src, std::size_t n, float* samples,
                                        __m512i marker, __m512 factor) {
    const __mmask8 lanes = firstGroups(n);
    const __m512i v = _mm512_maskz_loadu_epi64(lanes, src);
    const __mmask8 hits = _mm512_mask_cmpeq_epi64_mask(lanes, v, marker);
    if (hits != 0) {
        n = std::size_t(__builtin_ctz(hits));
    }
    storeFirst<BandA, Swap>(v, n, samples, factor);
    return n;
}

// Steps of 32 groups (four vectors) from group g while no marker group is
// among them; returns the group at which they stopped.
template <bool BandA, bool Swap>
VQR_AVX512_INLINE std::size_t fullWidthSteps(const std::uint8_t* src, std::size_t g, std::size_t groups,
                                             float* samples, __m512i marker, __m512 factor) {
    constexpr std::size_t floats = FLOATS_PER_GROUP<BandA>;
    for (; g + STEP_GROUPS <= groups; g += STEP_GROUPS) {
        const std::uint8_t* p = src + 8 * g;
        const __m512i v0 = load64(p);
        const __m512i v1 = load64(p + 64);
        const __m512i v2 = load64(p + 128);
        const __m512i v3 = load64(p + 192);
        // Lanes that are no marker group in any of the four vectors.
        __mmask8 clear = _mm512_cmpneq_epi64_mask(v0, marker);
        clear = _mm512_mask_cmpneq_epi64_mask(clear, v1, marker);
        clear = _mm512_mask_cmpneq_epi64_mask(clear, v2, marker);
        clear = _mm512_mask_cmpneq_epi64_mask(clear, v3, marker);
        if (clear != 0xFF) {
            break;
        }
        float* out = samples + floats * g;
        storeVector<BandA, Swap>(p, v0, out, factor);
        storeVector<BandA, Swap>(p + 64, v1, out + 8 * floats, factor);
        storeVector<BandA, Swap>(p + 128, v2, out + 16 * floats, factor);
        storeVector<BandA, Swap>(p + 192, v3, out + 24 * floats, factor);
    }
    return g;
}

// Four band A samples (32 bytes, `v`) to `out`.
template <bool Swap>
VQR_AVX512_INLINE void storeHalf(float* out, __m256i v, __m256 factor) {
    if constexpr (Swap) {
        v = _mm256_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1));
    }
    _mm256_storeu_ps(out, _mm256_mul_ps(_mm256_cvtepi32_ps(v), factor));
}

// Band A at half width: steps of 16 groups (four 256-bit vectors, one
// compare each and one branch), the same work as fullWidthSteps.
template <bool Swap>
VQR_AVX512_INLINE std::size_t halfWidthSteps(const std::uint8_t* src, std::size_t g, std::size_t groups,
                                             float* samples) {
    const __m256i marker = _mm256_set1_epi64x(static_cast<long long>(MARKER_WORD));
    const __m256 factor = _mm256_set1_ps(BAND_A_FACTOR);
    for (; g + 16 <= groups; g += 16) {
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
        float* out = samples + 2 * g;
        storeHalf<Swap>(out, v0, factor);
        storeHalf<Swap>(out + 8, v1, factor);
        storeHalf<Swap>(out + 16, v2, factor);
        storeHalf<Swap>(out + 24, v3, factor);
    }
    return g;
}

template <bool BandA, bool Swap>
VQR_AVX512 std::size_t avx512Run(const std::uint8_t* src, std::size_t groups, float* samples) {
    constexpr std::size_t floats = FLOATS_PER_GROUP<BandA>;
    const __m512i marker = _mm512_set1_epi64(static_cast<long long>(MARKER_WORD));
    const __m512 factor = _mm512_set1_ps(BandA ? BAND_A_FACTOR : BAND_B_FACTOR);

    std::size_t g = groupsToAlignment<BandA>(samples, 64, groups);
    if (g != 0) {
        if (const std::size_t done = convertFew<BandA, Swap>(src, g, samples, marker, factor); done != g) {
            return done;
        }
    }
    // Band A writes as many bytes as it reads: measured on a Zen processor,
    // its body at half width was about 8 % faster with the input in the
    // cache and 1 % slower with it from the read ring (docs/performance.md).
    // Band B writes twice what it reads and gains from the full width.
    if constexpr (BandA) {
        g = halfWidthSteps<Swap>(src, g, groups, samples);
    } else {
        g = fullWidthSteps<BandA, Swap>(src, g, groups, samples, marker, factor);
    }
    for (; g + VECTOR_GROUPS <= groups; g += VECTOR_GROUPS) {
        const std::uint8_t* p = src + 8 * g;
        const __m512i v = load64(p);
        if (const __mmask8 hits = markerLanes(v, marker); hits != 0) {
            const std::size_t n = std::size_t(__builtin_ctz(hits));
            storeFirst<BandA, Swap>(v, n, samples + floats * g, factor);
            return g + n;
        }
        storeVector<BandA, Swap>(p, v, samples + floats * g, factor);
    }
    if (g < groups) {
        g += convertFew<BandA, Swap>(src + 8 * g, groups - g, samples + floats * g, marker, factor);
    }
    return g;
}

// The run-time library's check also asks whether the system saves the
// 512-bit state.
bool usable() {
    static const bool supported = __builtin_cpu_supports("avx512f") != 0;
    return supported;
}

}  // namespace

const KernelRuns AVX512_RUNS = {
    usable,
    {avx512Run<true, false>, avx512Run<true, true>},
    {avx512Run<false, false>, avx512Run<false, true>},
};

#else

const KernelRuns AVX512_RUNS = {[] { return false; }, {}, {}};

#endif

}  // namespace vqr::detail
