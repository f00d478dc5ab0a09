// SPDX-License-Identifier: MIT
// The rates a client may ask for, each served by one of the receiver's two
// bands and a decimation factor, and the passband a client gets at each.
// Constants and pure functions; no state, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vqrdsp {

// One rate a client may ask for: the band that serves it and the decimation factor.
struct RateChoice {
    bool bandA;                 // band A (192,000) or band B (6,144,000) feeds it
    std::uint32_t factor;       // 1, 2, 4, 8 or 16
    std::int32_t outputRate;    // samples per second delivered
};

// Every rate offered, ascending: 48000, 96000, 192000 (band A /4, /2, /1),
// 384000, 768000, 1536000, 3072000, 6144000 (band B /16 .. /1).
std::span<const RateChoice> offeredRates();

// The offered rate within 1 Hz of `rate`, or nothing.
std::optional<RateChoice> rateChoice(double rate);

// The passband a client gets at that rate (the flat part of the filters,
// 80 % of the output rate), in Hz.
double passbandHz(const RateChoice& choice);

}  // namespace vqrdsp
