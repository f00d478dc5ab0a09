// SPDX-License-Identifier: MIT
// Shared by the kernel files only: what a kernel provides to the kernel
// table (decoder_kernel.cpp), and the per-group conversion that the
// kernels fall back to near a marker and at the ends of a run.
//
// The vector kernels give their instruction set function by function
// (target attributes), not to their whole file: everything that a kernel
// file takes from a header (these templates, the standard library's inline
// functions) is then compiled for the baseline, so that the linker may keep
// any file's copy of it for every caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "stream/decoder_kernel.h"

// The vector kernels exist for x86 with GCC-compatible compilers (run-time
// processor checks and per-function instruction sets).
#if defined(__SSE2__) && defined(__GNUC__)
#define VQR_DECODER_VECTOR_KERNELS 1
#else
#define VQR_DECODER_VECTOR_KERNELS 0
#endif

namespace vqr::detail {

// A marker group read as a little-endian 64-bit word, and either of its
// halves as a 32-bit one.
inline constexpr std::uint64_t MARKER_WORD = 0x80007FFF80007FFFull;
inline constexpr std::uint32_t MARKER_HALF = 0x80007FFFu;

// Multiplying by the reciprocal of a power of two gives exactly the
// quotient (the same real number, rounded once), the reciprocal being a
// normal number.
inline constexpr float BAND_A_FACTOR = 1.0f / BAND_A_SCALE;
inline constexpr float BAND_B_FACTOR = 1.0f / BAND_B_SCALE;

// A run of one band in one order: the contract of convertBandARun and
// convertBandBRun.
using RunFunction = std::size_t (*)(const std::uint8_t* src, std::size_t groups, float* samples);

// What a kernel file provides: its runs per band, [0] in order, [1] with I
// and Q swapped, and whether the processor and the system can run them.
// On a target without the instructions the kernel is never available.
struct KernelRuns {
    bool (*available)();
    RunFunction bandA[2];
    RunFunction bandB[2];
};

extern const KernelRuns GENERIC_RUNS;  // decoder_kernel_generic.cpp
extern const KernelRuns SSE2_RUNS;     // decoder_kernel_sse2.cpp
extern const KernelRuns AVX2_RUNS;     // decoder_kernel_avx2.cpp
extern const KernelRuns AVX512_RUNS;   // decoder_kernel_avx512.cpp

template <bool Swap>
void bandAGroup(const std::uint8_t* group, float* out) {
    const float i = static_cast<float>(bandAValue(groupWord(group, 1), groupWord(group, 0))) / BAND_A_SCALE;
    const float q = static_cast<float>(bandAValue(groupWord(group, 3), groupWord(group, 2))) / BAND_A_SCALE;
    out[0] = Swap ? q : i;
    out[1] = Swap ? i : q;
}

template <bool Swap>
void bandBGroup(const std::uint8_t* group, float* out) {
    for (int s = 0; s < 2; ++s) {
        const float i = static_cast<float>(bandBValue(groupWord(group, 2 * s))) / BAND_B_SCALE;
        const float q = static_cast<float>(bandBValue(groupWord(group, 2 * s + 1))) / BAND_B_SCALE;
        out[2 * s] = Swap ? q : i;
        out[2 * s + 1] = Swap ? i : q;
    }
}

template <bool BandA>
inline constexpr std::size_t SAMPLES_PER_GROUP = BandA ? 1 : 2;
template <bool BandA>
inline constexpr std::size_t FLOATS_PER_GROUP = 2 * SAMPLES_PER_GROUP<BandA>;

// Groups [from, to) of a run, one by one; returns the index of the first
// marker group, or `to`.
template <bool BandA, bool Swap>
std::size_t convertGroups(const std::uint8_t* src, std::size_t from, std::size_t to, float* samples) {
    for (std::size_t g = from; g < to; ++g) {
        const std::uint8_t* group = src + 8 * g;
        if (isMarkerGroup(group)) {
            return g;
        }
        if constexpr (BandA) {
            bandAGroup<Swap>(group, samples + FLOATS_PER_GROUP<BandA> * g);
        } else {
            bandBGroup<Swap>(group, samples + FLOATS_PER_GROUP<BandA> * g);
        }
    }
    return to;
}

// The groups, at most `groups`, that bring `samples` to the next multiple
// of `alignment` bytes (a power of two) when converted one by one.
template <bool BandA>
std::size_t groupsToAlignment(const float* samples, std::size_t alignment, std::size_t groups) {
    const std::size_t bytes = (alignment - reinterpret_cast<std::uintptr_t>(samples) % alignment) % alignment;
    return std::min(groups, bytes / (sizeof(float) * FLOATS_PER_GROUP<BandA>));
}

// A chunk kernel converts whole chunks of `Chunk` groups and stops before the first chunk that may hold a marker group or when
// fewer than `Chunk` groups remain; it returns the number of groups
// converted. A run through it: the groups up to the stores' alignment one
// by one, the chunks that the kernel takes, and one by one the chunk that
// it declines and the tail. The run ends at the first marker group.
using ChunkFunction = std::size_t (*)(const std::uint8_t* src, std::size_t groups, float* samples);

template <bool BandA, bool Swap, std::size_t Chunk, std::size_t Alignment>
std::size_t chunkedRun(ChunkFunction chunks, const std::uint8_t* src, std::size_t groups, float* samples) {
    constexpr std::size_t floats = FLOATS_PER_GROUP<BandA>;
    std::size_t g = groupsToAlignment<BandA>(samples, Alignment, groups);
    if (const std::size_t stop = convertGroups<BandA, Swap>(src, 0, g, samples); stop != g) {
        return stop;
    }
    for (;;) {
        g += chunks(src + 8 * g, groups - g, samples + floats * g);
        const std::size_t end = std::min(g + Chunk, groups);
        const std::size_t stop = convertGroups<BandA, Swap>(src, g, end, samples);
        if (stop != end || end == groups) {
            return stop;
        }
        g = end;
    }
}

}  // namespace vqr::detail
