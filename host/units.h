// SPDX-License-Identifier: MIT
// Numbers with SI suffixes, the way receiver command-line tools take
// frequencies and sample counts ("7M", "7.01e6", "10k", "2.5m"). A number
// is decimal digits with an optional point and exponent, then an optional
// k, M or G in either case (k = 1e3, M = 1e6, G = 1e9); no sign, no
// spaces. Whole numbers are judged on the digits as written, so "7.01M" is
// exactly 7,010,000 and "7000000.5" is a fraction, never rounded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vqrhost {

// What a text says as a whole number.
struct WholeNumber {
    enum class Kind { Whole, Fraction, TooLarge, NotANumber };
    Kind kind = Kind::NotANumber;
    std::uint64_t value = 0;  // when Whole
};
WholeNumber parseWholeNumber(const std::string& text);

// A non-negative number, the nearest double to what is written; nullopt
// for anything else.
std::optional<double> parseScaled(const std::string& text);

// An LO frequency in the tuning range (extio_client/tuning_range.h), a
// whole number of Hz; otherwise nullopt with `why` saying what is wrong.
std::optional<std::int32_t> parseFrequencyHz(const std::string& text, std::string& why);

// The largest count of samples or blocks: far beyond any capture, and
// still a count of samples once multiplied by a block.
inline constexpr std::uint64_t COUNT_MAX = 9'000'000'000'000'000'000ull / 16'384;

// A positive whole count (samples, blocks) up to COUNT_MAX with an optional
// suffix.
std::optional<std::uint64_t> parseCount(const std::string& text);

// Compact signed label for axis ticks: "0", "+10k", "-1.5M", "+250".
std::string formatOffsetHz(double hz);

// An offset in whole Hz with its sign: "+9996", "-64000", and "0" for
// anything that rounds to zero (never "-0").
std::string signedHzText(double hz);

}  // namespace vqrhost
