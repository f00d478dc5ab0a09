// SPDX-License-Identifier: MIT
#include "host/sample_type.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace vqrhost {

std::optional<SampleType> parseSampleType(const std::string& name) {
    const std::string n = vqr::asciiLower(name);
    if (n == "cf32") return SampleType::Cf32;
    if (n == "cs16" || n == "ci16" || n == "sc16") return SampleType::Cs16;
    return std::nullopt;
}

const char* sampleTypeName(SampleType type) { return type == SampleType::Cs16 ? "cs16" : "cf32"; }

const char* sigmfDatatype(SampleType type) { return type == SampleType::Cs16 ? "ci16_le" : "cf32_le"; }

std::size_t sampleBytes(SampleType type) { return type == SampleType::Cs16 ? 4 : 8; }

void toCs16(const float* iq, std::size_t samples, std::vector<std::uint8_t>& out) {
    out.resize(samples * 4);
    for (std::size_t k = 0; k < 2 * samples; ++k) {
        const float scaled = std::isnan(iq[k]) ? 0.0f : std::nearbyint(iq[k] * 32768.0f);
        const auto v = static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
        const auto u = static_cast<std::uint16_t>(v);
        out[2 * k] = static_cast<std::uint8_t>(u & 0xFF);
        out[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
    }
}

}  // namespace vqrhost
