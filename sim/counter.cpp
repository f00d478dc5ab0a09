// SPDX-License-Identifier: MIT
#include "sim/counter.h"

#include <cmath>

#include "core/byte_order.h"
#include "sim/sim.h"

namespace vqr::sim {

namespace detail {

void writeCounterGroup(std::uint8_t* out, std::uint64_t sequence, bool bandA) {
    if (bandA) {
        // 24 bits per value, shifted so that the value is exact in float32
        // and never negative (a marker group is negative in both halves).
        storeLittleEndian32(static_cast<std::uint32_t>(sequence & 0xFFFFFF) << 7, out);
        storeLittleEndian32(static_cast<std::uint32_t>((sequence >> 24) & 0xFFFFFF) << 7, out + 4);
    } else {
        // I the low 16 bits, Q the next 15 (never 0x8000, the marker's Q).
        for (int k = 0; k < 2; ++k) {
            const std::uint64_t n = sequence + static_cast<std::uint64_t>(k);
            storeLittleEndian16(static_cast<std::uint16_t>(n & 0xFFFF), out + 4 * k);
            storeLittleEndian16(static_cast<std::uint16_t>((n >> 16) & 0x7FFF), out + 4 * k + 2);
        }
    }
}

}  // namespace detail

namespace {
// v × scale when that is an integer in [low, high].
std::optional<std::int64_t> exactInteger(float v, double scale, double low, double high) {
    const double x = static_cast<double>(v) * scale;
    if (!(x >= low && x <= high) || std::floor(x) != x) return std::nullopt;
    return static_cast<std::int64_t>(x);
}
}  // namespace

std::optional<std::uint64_t> counterSequence(float i, float q, bool bandA) {
    if (bandA) {
        // value / 2^31 with value = n24 << 7: the float times 2^24 is n24.
        const auto low = exactInteger(i, 16'777'216.0, 0.0, 16'777'215.0);
        const auto high = exactInteger(q, 16'777'216.0, 0.0, 16'777'215.0);
        if (!low || !high) return std::nullopt;
        return static_cast<std::uint64_t>(*low) | (static_cast<std::uint64_t>(*high) << 24);
    }
    const auto low = exactInteger(i, 32'768.0, -32'768.0, 32'767.0);
    const auto high = exactInteger(q, 32'768.0, 0.0, 32'767.0);
    if (!low || !high) return std::nullopt;
    return (static_cast<std::uint64_t>(*low) & 0xFFFF) | (static_cast<std::uint64_t>(*high) << 16);
}

}  // namespace vqr::sim
