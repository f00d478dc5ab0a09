// SPDX-License-Identifier: MIT
#include "host/sample_type.h"

#include <algorithm>
#include <cmath>

#include "core/text.h"

namespace vqrhost {

// Case does not matter, but the name must match in full; anything else gives nullopt, which the
// caller has to handle.
std::optional<SampleType> parseSampleType(const std::string& name) {
    const std::string n = vqr::asciiLower(name);
    if (n == "cf32") return SampleType::Cf32;
    if (n == "cs16" || n == "ci16" || n == "sc16") return SampleType::Cs16;
    if (n == "cs8" || n == "ci8" || n == "sc8") return SampleType::Cs8;
    return std::nullopt;
}

const char* sampleTypeName(SampleType type) {
    switch (type) {
        case SampleType::Cs16: return "cs16";
        case SampleType::Cs8: return "cs8";
        case SampleType::Cf32: break;
    }
    return "cf32";
}

// SigMF names a one-byte type without a byte order.
const char* sigmfDatatype(SampleType type) {
    switch (type) {
        case SampleType::Cs16: return "ci16_le";
        case SampleType::Cs8: return "ci8";
        case SampleType::Cf32: break;
    }
    return "cf32_le";
}

std::size_t sampleBytes(SampleType type) {
    switch (type) {
        case SampleType::Cs16: return 4;
        case SampleType::Cs8: return 2;
        case SampleType::Cf32: break;
    }
    return 8;
}

// For the integer types only: the writers test for Cf32 first and pass the floats straight
// through. With Cf32 the loop would store 16-bit values.
void toIntegerSamples(const float* iq, std::size_t samples, SampleType type, std::vector<std::uint8_t>& out) {
    const bool eight = type == SampleType::Cs8;
    const float scale = eight ? 128.0f : 32768.0f;
    out.resize(samples * sampleBytes(type));
    for (std::size_t k = 0; k < 2 * samples; ++k) {
        // NaN would pass through clamp unchanged, and converting it to an integer is undefined, so
        // it becomes zero.
        const float scaled = std::isnan(iq[k]) ? 0.0f : std::nearbyint(iq[k] * scale);
        // The positive end is one step short: for cs16, 1.0 scales to 32768 and is clamped to
        // 32767, while -1.0 gives -32768 exactly.
        const auto v = static_cast<std::int32_t>(std::clamp(scaled, -scale, scale - 1.0f));
        if (eight) {
            out[k] = static_cast<std::uint8_t>(static_cast<std::int8_t>(v));
        } else {
            // Split by shifts so that the low byte comes first on any host: -2 is 0xFFFE and is
            // stored as FE FF.
            const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
            out[2 * k] = static_cast<std::uint8_t>(u & 0xFF);
            out[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
}

// Exact, as a float holds every 16-bit integer and the divisor is a power of two.
float fromCs16(std::int16_t value) { return static_cast<float>(value) / 32768.0f; }

float fromCs8(std::int8_t value) { return static_cast<float>(value) / 128.0f; }

}  // namespace vqrhost
