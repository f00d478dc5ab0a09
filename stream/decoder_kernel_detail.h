// SPDX-License-Identifier: MIT
// Shared by the kernel files only: the per-group conversion that every
// kernel falls back to near a marker and at the end of a run, and the entry
// points of the kernels chosen at run time.
#pragma once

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

// FF 7F 00 80 read as a little-endian 32-bit word: half a marker group.
inline constexpr std::uint32_t MARKER_HALF = 0x80007FFFu;

template <bool Swap>
void bandAGroup(const std::uint8_t* group, float* out, float scale) {
    const float i = static_cast<float>(bandAValue(groupWord(group, 1), groupWord(group, 0))) / scale;
    const float q = static_cast<float>(bandAValue(groupWord(group, 3), groupWord(group, 2))) / scale;
    out[0] = Swap ? q : i;
    out[1] = Swap ? i : q;
}

template <bool Swap>
void bandBGroup(const std::uint8_t* group, float* out, float scale) {
    for (int s = 0; s < 2; ++s) {
        const float i = static_cast<float>(bandBValue(groupWord(group, 2 * s))) / scale;
        const float q = static_cast<float>(bandBValue(groupWord(group, 2 * s + 1))) / scale;
        out[2 * s] = Swap ? q : i;
        out[2 * s + 1] = Swap ? i : q;
    }
}

// Groups [from, to) of a run, one by one; returns the index of the first
// marker group, or `to`.
template <bool BandA, bool Swap>
std::size_t convertGroups(const std::uint8_t* src, std::size_t from, std::size_t to, float* dst,
                          float scale) {
    constexpr std::size_t floatsPerGroup = BandA ? 2 : 4;
    for (std::size_t g = from; g < to; ++g) {
        const std::uint8_t* group = src + 8 * g;
        if (isMarkerGroup(group)) {
            return g;
        }
        if constexpr (BandA) {
            bandAGroup<Swap>(group, dst + floatsPerGroup * g, scale);
        } else {
            bandBGroup<Swap>(group, dst + floatsPerGroup * g, scale);
        }
    }
    return to;
}

// A chunk kernel converts whole chunks of eight groups from `src` to `dst`
// and stops before the first chunk that holds a 32-bit word equal to
// MARKER_HALF, or when fewer than eight groups remain; it returns the
// number of groups converted. `factor` is the exact reciprocal of the
// divisor, or the divisor itself for the dividing kernels. Kernels are
// leaf functions: the per-group work near a marker stays with the caller.
using ChunkKernel = std::size_t (*)(const std::uint8_t* src, std::size_t groups, float* dst,
                                    float factor);

#if VQR_DECODER_VECTOR_KERNELS
// The 256-bit multiplying kernel for the band and order, or nullptr where
// the processor or the operating system does not support it
// (decoder_kernel_avx2.cpp).
ChunkKernel avx2ChunkKernel(bool bandA, bool swap);
#endif

}  // namespace vqr::detail
