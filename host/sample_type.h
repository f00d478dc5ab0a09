// SPDX-License-Identifier: MIT
// How a raw or SigMF output stores each complex sample: as the float32
// pair the plug-in delivers (cf32), or as a pair of signed 16-bit integers
// (cs16), exact for band B, whose values are k / 32768, and half the bytes.
// Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqrhost {

enum class SampleType { Cf32, Cs16 };

// "cf32", "cs16" (also "ci16", "sc16").
std::optional<SampleType> parseSampleType(const std::string& name);
const char* sampleTypeName(SampleType type);   // "cf32", "cs16"
const char* sigmfDatatype(SampleType type);    // "cf32_le", "ci16_le"
std::size_t sampleBytes(SampleType type);      // per complex sample: 8 or 4

// Little-endian int16 pairs, each float scaled by 32768, rounded to nearest
// and clamped to the int16 range; replaces `out`.
void toCs16(const float* iq, std::size_t samples, std::vector<std::uint8_t>& out);

}  // namespace vqrhost
