// SPDX-License-Identifier: MIT
#include "host/hex.h"

#include <cstdio>

namespace vqrhost {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSeparator(char c) { return c == ' ' || c == ':' || c == '-' || c == ','; }

}  // namespace

std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text) {
    std::string s = text;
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
        int v = digitValue(c);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
            separatorAllowed = true;
        }
    }
    if (high >= 0 || bytes.empty() || (!s.empty() && isSeparator(s.back()))) return std::nullopt;
    return bytes;
}

std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 3);
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ' ';
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string printableText(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) {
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
