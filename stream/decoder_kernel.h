// SPDX-License-Identifier: MIT
// The decoder's inner loops: conversion of runs of ordinary sample groups
// (no marker group among them) into float IQ by one of several kernels, and
// the per-group helpers that the decoder's exact per-group step shares with
// them. The runs go through the kernel chosen at load, the fastest that the
// processor has; tests and benchmarks choose others. Called on the
// acquisition thread; a choice made on another thread takes effect at the
// next run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/byte_order.h"
#include "core/kernel_table.h"
#include "stream/decoder.h"

namespace vqr {

// The divisors that bring each band's full scale to 1.0: 32-bit values in
// band A, 16-bit values in band B.
inline constexpr float BAND_A_SCALE = 0x1p31f;
inline constexpr float BAND_B_SCALE = 0x1p15f;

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

// Converts ordinary groups from `src` into complex samples at `samples` (I
// then Q, Q then I when `swap`), each value divided by its band's scale;
// stops before the first marker group or after `groups` groups. Returns the
// number of groups converted: band A gives one complex sample per group,
// band B two, and nothing is written beyond them. The samples' marker
// flags are not touched: the decoder keeps every flag but its marks at 0.
// Results are bit-identical to converting each value to single precision
// and dividing it by the scale in single precision.
std::size_t convertBandARun(const std::uint8_t* src, std::size_t groups, float* samples, bool swap);
std::size_t convertBandBRun(const std::uint8_t* src, std::size_t groups, float* samples, bool swap);

// The kernels (core/kernel_table.h) each have a row in the decoder's table
// (decoder_kernel.cpp) and a file of their own.
// Whether this build and this processor can run `kernel`.
bool kernelAvailable(Kernel kernel);

// The kernel that the runs use: the fastest available one at load. Tests
// and benchmarks choose another; an unavailable one is refused (false) and
// the choice stays.
Kernel chosenKernel();
bool chooseKernel(Kernel kernel);

}  // namespace vqr
