// SPDX-License-Identifier: MIT
// How a raw or SigMF output stores each complex sample: as the float32
// pair the plug-in delivers (cf32), as a pair of signed 16-bit integers
// (cs16), exact for band B, whose values are k / 32768, and half the bytes,
// or as a pair of signed 8-bit integers (cs8), the top 8 bits in a quarter
// of the bytes. Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqrhost {

enum class SampleType { Cf32, Cs16, Cs8 };

// "cf32", "cs16" (also "ci16", "sc16"), "cs8" (also "ci8", "sc8").
std::optional<SampleType> parseSampleType(const std::string& name);
const char* sampleTypeName(SampleType type);   // "cf32", "cs16", "cs8"
const char* sigmfDatatype(SampleType type);    // "cf32_le", "ci16_le", "ci8"
std::size_t sampleBytes(SampleType type);      // per complex sample: 8, 4 or 2

// Integer pairs of `type` (cs16 little-endian, or cs8), each float scaled
// by 32768 or 128, rounded to nearest and clamped to the integer's range;
// replaces `out`.
void toIntegerSamples(const float* iq, std::size_t samples, SampleType type, std::vector<std::uint8_t>& out);

// One value of an integer type back as the float it stands for.
float fromCs16(std::int16_t value);
float fromCs8(std::int8_t value);

}  // namespace vqrhost
