// SPDX-License-Identifier: MIT
#include "soapy/sample_formats.h"

#include <SoapySDR/Formats.h>

#include <algorithm>
#include <cstring>

namespace vqrsoapy {

namespace {

// Scaled by 2^(bits-1) and rounded to nearest (ties to even); +1.0, which
// band A can carry, would not fit and is clamped. Adding and taking away
// 1.5 x 2^23 rounds any value below 2^22 exactly, in a form the compiler
// turns into vector instructions (a library rounding call would not be).
// This conversion is most of a CS16 reader's time per block, so it is
// written for the optimiser: values in chunks of a fixed count (a loop of
// unknown length stays scalar at the build's optimisation level), the clamp
// on the integer (a float comparison keeps its branch), and buffers that do
// not overlap (a byte may alias anything).
template <typename T>
T scaled(float value, float scale, std::int32_t high) {
    constexpr float ROUNDER = 12'582'912.0f;
    return static_cast<T>(std::min(static_cast<std::int32_t>((value * scale + ROUNDER) - ROUNDER), high));
}

template <typename T>
void scaleTo(const float* __restrict iq, std::size_t values, float scale, T* __restrict out) {
    constexpr std::size_t CHUNK = 32;
    const auto high = static_cast<std::int32_t>(scale) - 1;
    std::size_t i = 0;
    for (; i + CHUNK <= values; i += CHUNK) {
        for (std::size_t k = 0; k < CHUNK; ++k) out[i + k] = scaled<T>(iq[i + k], scale, high);
    }
    for (; i < values; ++i) out[i] = scaled<T>(iq[i], scale, high);
}

}  // namespace

std::vector<std::string> formatNames() { return {SOAPY_SDR_CF32, SOAPY_SDR_CS16, SOAPY_SDR_CS8}; }

std::optional<SampleFormat> formatFromName(const std::string& name) {
    if (name == SOAPY_SDR_CF32) return SampleFormat::CF32;
    if (name == SOAPY_SDR_CS16) return SampleFormat::CS16;
    if (name == SOAPY_SDR_CS8) return SampleFormat::CS8;
    return std::nullopt;
}

std::size_t bytesPerSample(SampleFormat format) {
    switch (format) {
        case SampleFormat::CF32: return 2 * sizeof(float);
        case SampleFormat::CS16: return 2 * sizeof(std::int16_t);
        case SampleFormat::CS8: return 2 * sizeof(std::int8_t);
    }
    return 0;
}

void convertSamples(const float* iq, std::size_t samples, SampleFormat format, void* out) {
    switch (format) {
        case SampleFormat::CF32:
            std::memcpy(out, iq, samples * 2 * sizeof(float));
            return;
        case SampleFormat::CS16:
            scaleTo(iq, 2 * samples, 32768.0f, static_cast<std::int16_t*>(out));
            return;
        case SampleFormat::CS8:
            scaleTo(iq, 2 * samples, 128.0f, static_cast<std::int8_t*>(out));
            return;
    }
}

}  // namespace vqrsoapy
