// SPDX-License-Identifier: MIT
// The decoder's inner loops: conversion of runs of ordinary sample groups
// (no marker group among them) into float IQ, and the per-group helpers that
// the decoder's exact per-group step shares with them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"
#include "stream/decoder.h"

namespace vqr {

// The 16-bit little-endian word k (0..3) of a group.
inline std::uint16_t groupWord(const std::uint8_t* group, int k) {
    return loadLittleEndian16(group + 2 * k);
}

// Band A: the 32-bit two's complement value with high half `high`.
inline std::int32_t bandAValue(std::uint16_t high, std::uint16_t low) {
    return static_cast<std::int32_t>((std::uint32_t(high) << 16) | low);
}

inline std::int16_t bandBValue(std::uint16_t word) { return static_cast<std::int16_t>(word); }

inline bool isMarkerGroup(const std::uint8_t* group) {
    return std::memcmp(group, MARKER_GROUP, sizeof MARKER_GROUP) == 0;
}

// Converts ordinary groups from `src` into complex samples at `dst` (I then
// Q, Q then I when `swap`), each value divided by `scale`, and stops before
// the first marker group or after `groups` groups. Returns the number of
// groups converted: band A writes one complex sample per group, band B two.
// Results are bit-identical to converting each value to single precision
// and dividing it by `scale` in single precision.
std::size_t convertBandARun(const std::uint8_t* src, std::size_t groups, float* dst, bool swap,
                            float scale);
std::size_t convertBandBRun(const std::uint8_t* src, std::size_t groups, float* dst, bool swap,
                            float scale);

// The implementations of a run's conversion, named after the instructions
// they use. KERNEL_GENERIC is the plain per-group loop: every other kernel
// gives its results bit for bit, and the tests hold each to it.
enum DecoderKernel : std::uint8_t {
    KERNEL_GENERIC,  // any processor
    KERNEL_SSE2,     // the x86-64 baseline, 128-bit
    KERNEL_AVX2,     // 256-bit, where the processor and the system allow it
};
inline constexpr DecoderKernel DECODER_KERNELS[] = {KERNEL_GENERIC, KERNEL_SSE2, KERNEL_AVX2};

// "generic", "sse2", "avx2"; nullptr for any other value.
constexpr const char* kernelName(DecoderKernel kernel) {
    switch (kernel) {
        case KERNEL_GENERIC: return "generic";
        case KERNEL_SSE2: return "sse2";
        case KERNEL_AVX2: return "avx2";
        default: return nullptr;
    }
}

// Whether this build and this processor can run `kernel`.
bool kernelAvailable(DecoderKernel kernel);

// The kernel that the runs use: the fastest available one at load. Tests
// and benchmarks choose another; an unavailable one is refused (false) and
// the choice stays. Where a divisor has no exact reciprocal, AVX2 gives way
// to SSE2's dividing kernel.
DecoderKernel chosenKernel();
bool chooseKernel(DecoderKernel kernel);

}  // namespace vqr
