// SPDX-License-Identifier: MIT
#include "config/settings_file.h"

#include <cstdio>
#include <cstring>

#include "core/receiver_state.h"

namespace vqr {

namespace {

// Every scan of the line stops after this many characters.
constexpr int SKIP_LIMIT = 100;

using Line = std::uint8_t[SETTINGS_LINE_BYTES];

std::uint8_t at(const Line& line, std::size_t p) { return p < SETTINGS_LINE_BYTES ? line[p] : 0; }

// The value of a hexadecimal digit, or -1 for any other byte.
int digitValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool isTokenChar(std::uint8_t c) { return digitValue(c) >= 0 || c == '-'; }

std::size_t skipBlanks(const Line& line, std::size_t p) {
    for (int n = 0; n < SKIP_LIMIT && at(line, p) == ' '; ++n) ++p;
    return p;
}

// Moves to the next token character or the line's end. After SKIP_LIMIT
// characters without either, the byte reached is cut to NUL and the scan
// stops there.
std::size_t findToken(Line& line, std::size_t p) {
    int n = 0;
    for (; n < SKIP_LIMIT; ++n, ++p) {
        const std::uint8_t c = at(line, p);
        if (c == 0 || isTokenChar(c)) return p;
    }
    if (p < SETTINGS_LINE_BYTES) line[p] = 0;
    return p;
}

std::size_t skipToken(const Line& line, std::size_t p) {
    for (int n = 0; n < SKIP_LIMIT && isTokenChar(at(line, p)); ++n) ++p;
    return p;
}

// `digits` bytes from p, most significant first. A byte that is no digit
// repeats the digit before it in the group, or gives 0 as the first.
std::uint32_t readDigits(const Line& line, std::size_t p, int digits) {
    std::uint32_t value = 0;
    int previous = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = digitValue(at(line, p + static_cast<std::size_t>(i)));
        if (d >= 0) previous = d;
        value = value * 16 + static_cast<std::uint32_t>(previous);
    }
    return value;
}

}  // namespace

void parseSettingsLine(std::uint8_t (&line)[SETTINGS_LINE_BYTES]) {
    std::size_t p = skipBlanks(line, 0);
    if (at(line, p) == ';') return;
    p = findToken(line, p);
    const std::uint32_t key = readDigits(line, p, 2);
    p = skipToken(line, p);
    p = skipBlanks(line, p);
    p = findToken(line, p);
    const auto value = static_cast<std::uint16_t>(readDigits(line, p, 4));
    if (key == 0x01) state.fpgaSetting1 = value;
    if (key == 0x02) state.fpgaSetting2 = value;
}

void loadFpgaSettingsFrom(const char* path) {
    state.fpgaSetting1 = FPGA_SETTING1_DEFAULT;
    state.fpgaSetting2 = FPGA_SETTING2_DEFAULT;
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) return;
    // Each read takes at most 255 characters, so a longer line arrives in
    // pieces that are parsed as lines of their own.
    std::uint8_t line[SETTINGS_LINE_BYTES];
    for (;;) {
        std::memset(line, 0, sizeof line);
        if (std::fgets(reinterpret_cast<char*>(line), static_cast<int>(sizeof line), file) == nullptr) break;
        parseSettingsLine(line);
    }
    std::fclose(file);
}

void loadFpgaSettings() { loadFpgaSettingsFrom(FPGA_SETTINGS_FILE_NAME); }

}  // namespace vqr
