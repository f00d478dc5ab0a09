// SPDX-License-Identifier: MIT
// Numbers with SI suffixes, the way receiver command-line tools take
// frequencies and sample counts ("7M", "7.01e6", "10k", "2.5M").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vqrhost {

// A non-negative number with an optional k, M or G suffix (case as given:
// k = 1e3, M = 1e6, G = 1e9). nullopt for anything else.
std::optional<double> parseScaled(const std::string& text);

// A frequency in Hz that the plug-in's 32-bit LO argument can carry:
// 1 .. 2,147,483,647. nullopt otherwise, or when not a whole number of Hz.
std::optional<std::int32_t> parseFrequencyHz(const std::string& text);

// A positive whole count (samples, blocks) with an optional suffix.
std::optional<std::uint64_t> parseCount(const std::string& text);

// Compact signed label for axis ticks: "0", "+10k", "-1.5M", "+250".
std::string formatOffsetHz(double hz);

}  // namespace vqrhost
