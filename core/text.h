// SPDX-License-Identifier: MIT
// Text helpers shared by the simulated receiver and the host tool: ASCII
// lower-casing and hexadecimal digits. Header-only: the host links none of
// the core's objects.
//
// Pure functions; no state, no threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vqr {

// `text` with the ASCII letters A to Z lowered and every other character
// kept: interface paths and file names compare alike whatever the locale.
template <typename Char>
std::basic_string<Char> asciiLower(std::basic_string<Char> text) {
    for (Char& c : text)
        if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    return text;
}

inline constexpr char HEX_DIGITS_LOWER[] = "0123456789abcdef";
inline constexpr char HEX_DIGITS_UPPER[] = "0123456789ABCDEF";

// The value of a hexadecimal digit of either case, or -1 for any other
// character.
template <typename Char>
constexpr int hexDigitValue(Char c) {
    if (c >= Char('0') && c <= Char('9')) return static_cast<int>(c - Char('0'));
    if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a')) + 10;
    if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A')) + 10;
    return -1;
}

// `count` bytes as pairs of lower-case hexadecimal digits with `separator`
// between the pairs: "5a00ff", or "5a 00 ff" with " ".
inline std::string hexText(const std::uint8_t* bytes, std::size_t count, std::string_view separator = {}) {
    std::string text;
    text.reserve(count * (2 + separator.size()));
    for (std::size_t k = 0; k < count; ++k) {
        if (k != 0) text += separator;
        text += HEX_DIGITS_LOWER[bytes[k] >> 4];
        text += HEX_DIGITS_LOWER[bytes[k] & 0x0F];
    }
    return text;
}

}  // namespace vqr
