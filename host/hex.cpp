// SPDX-License-Identifier: MIT
#include "host/hex.h"

#include <cstdio>

#include "core/text.h"

namespace vqrhost {

namespace {

bool isSeparator(char c) { return c == ' ' || c == ':' || c == '-' || c == ','; }

}  // namespace

// Pairs digits as it scans: high holds the first digit of a byte, or -1 between bytes. For "1f",
// high becomes 1, then 1 * 16 + 15 stores 31.
std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text) {
    std::string s = text;
    // Only a leading prefix is removed; an 'x' further on is not a digit and fails the parse.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.erase(0, 2);
    }
    std::vector<std::uint8_t> bytes;
    int high = -1;  // first digit of a byte still waiting for its second
    bool separatorAllowed = false;
    for (char c : s) {
        if (isSeparator(c)) {
            // A separator may not split a byte, nor lead, nor double up.
            if (high >= 0 || !separatorAllowed) return std::nullopt;
            separatorAllowed = false;
            continue;
        }
        int v = vqr::hexDigitValue(c);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
            separatorAllowed = true;
        }
    }
    // Refuses a leftover single digit, input without any byte (such as a bare "0x") and a trailing
    // separator, which the loop itself lets through.
    if (high >= 0 || bytes.empty() || (!s.empty() && isSeparator(s.back()))) return std::nullopt;
    return bytes;
}

std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count) { return vqr::hexText(bytes, count, " "); }

std::string printableText(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) {
        // The backslash is escaped as well, to \x5c, so a literal one cannot be mistaken for the
        // start of an escape.
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F && bytes[i] != '\\') {
            out.push_back(static_cast<char>(bytes[i]));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", bytes[i]);
            out += escaped;
        }
    }
    return out;
}

}  // namespace vqrhost
