// SPDX-License-Identifier: MIT
// Little-endian loads and stores: the byte order of the receiver's wire
// formats (setup packets, non-volatile fields, the sample stream) and of
// the simulator's records. Byte by byte, so alignment and the host's own
// byte order never matter.
//
// Pure functions; no state, no threads.
#pragma once

#include <bit>
#include <cstdint>

namespace vqr {

constexpr std::uint16_t loadLittleEndian16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

constexpr std::uint32_t loadLittleEndian32(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
}

constexpr void storeLittleEndian16(std::uint16_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void storeLittleEndian32(std::uint32_t value, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(value & 0xFF);
    bytes[1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
    bytes[2] = static_cast<std::uint8_t>((value >> 16) & 0xFF);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}

// The typed codecs of the non-volatile memory's 4-byte fields.
constexpr std::int32_t int32FromLittleEndian(const std::uint8_t bytes[4]) {
    return static_cast<std::int32_t>(loadLittleEndian32(bytes));
}

constexpr void int32ToLittleEndian(std::int32_t value, std::uint8_t bytes[4]) {
    storeLittleEndian32(static_cast<std::uint32_t>(value), bytes);
}

constexpr float float32FromLittleEndian(const std::uint8_t bytes[4]) {
    return std::bit_cast<float>(loadLittleEndian32(bytes));
}

}  // namespace vqr
