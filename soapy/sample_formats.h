// SPDX-License-Identifier: MIT
// The stream formats the module offers and the conversion of the plug-in's
// float32 IQ into each. Called on the reader's thread only; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqrsoapy {

// CF32 is what the plug-in delivers. CS16 is exact in band B, whose values
// are k / 32,768; band A carries 32-bit values, of which CS16 keeps the top
// 16 bits (rounded) and CS8 the top 8.
enum class SampleFormat { CF32, CS16, CS8 };

// SoapySDR's names, CF32 first.
std::vector<std::string> formatNames();
std::optional<SampleFormat> formatFromName(const std::string& name);
std::size_t bytesPerSample(SampleFormat format);  // one complex sample

// `samples` complex samples from `iq` (I, Q pairs in -1.0 .. 1.0) to `out`
// in `format`: rounded to nearest, full scale clamped to the largest value.
void convertSamples(const float* iq, std::size_t samples, SampleFormat format, void* out);

}  // namespace vqrsoapy
