// SPDX-License-Identifier: MIT
// FPGASettings.txt from any bytes, and parseSettingsLine on any 256-byte
// buffer, NUL-terminated or not. Besides the sanitizers, each outcome is
// compared with a plain reading of the line rules written here: the two
// settings, and the bytes of the buffer (the parser may cut it with a NUL).
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings_file.h"
#include "core/receiver_state.h"

namespace {

using vqr::SETTINGS_LINE_BYTES;
using Buffer = std::array<std::uint8_t, SETTINGS_LINE_BYTES>;

constexpr int LIMIT = 100;

// --- the rules, read literally ----------------------------------------------

struct Model {
    Buffer b;

    // Beyond the buffer reads as NUL: the end of the line and no digit.
    int byteAt(std::size_t p) const { return p < b.size() ? b[p] : 0; }
    static bool hex(int c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
    static int hexValue(int c) {
        if (c <= '9') return c - '0';
        if (c <= 'F') return c - 'A' + 10;
        return c - 'a' + 10;
    }
    static bool token(int c) { return hex(c) || c == '-'; }

    std::size_t blanks(std::size_t p) const {
        int skipped = 0;
        while (skipped < LIMIT && byteAt(p) == ' ') {
            ++p;
            ++skipped;
        }
        return p;
    }

    std::size_t find(std::size_t p) {
        for (int skipped = 0; skipped < LIMIT; ++skipped, ++p) {
            const int c = byteAt(p);
            if (c == 0 || token(c)) return p;
        }
        if (p < b.size()) b[p] = 0;
        return p;
    }

    std::size_t pastToken(std::size_t p) const {
        int skipped = 0;
        while (skipped < LIMIT && token(byteAt(p))) {
            ++p;
            ++skipped;
        }
        return p;
    }

    unsigned digits(std::size_t p, int n) const {
        unsigned value = 0;
        int last = 0;
        for (int k = 0; k < n; ++k) {
            const int c = byteAt(p + static_cast<std::size_t>(k));
            if (hex(c)) last = hexValue(c);
            value = value * 16 + static_cast<unsigned>(last);
        }
        return value;
    }

    // Applies the line to the two settings.
    void apply(std::uint16_t& setting1, std::uint16_t& setting2) {
        std::size_t p = blanks(0);
        if (byteAt(p) == ';') return;
        p = find(p);
        const unsigned key = digits(p, 2);
        p = find(blanks(pastToken(p)));
        const auto value = static_cast<std::uint16_t>(digits(p, 4));
        if (key == 1) setting1 = value;
        if (key == 2) setting2 = value;
    }
};

[[noreturn]] void fail(const char* what, unsigned expected, unsigned actual) {
    std::fprintf(stderr, "settings parser: %s: expected %#x, got %#x\n", what, expected, actual);
    std::abort();
}

// --- parseSettingsLine on one buffer -----------------------------------------

void checkLine(const Buffer& content) {
    Model model{content};
    std::uint16_t expected1 = 0xBEEF;
    std::uint16_t expected2 = 0xCAFE;
    model.apply(expected1, expected2);

    // A heap copy of exactly 256 bytes, so that any access beyond it is seen.
    auto* line = new std::uint8_t[SETTINGS_LINE_BYTES];
    std::memcpy(line, content.data(), SETTINGS_LINE_BYTES);
    vqr::state.fpgaSetting1 = 0xBEEF;
    vqr::state.fpgaSetting2 = 0xCAFE;
    vqr::parseSettingsLine(*reinterpret_cast<std::uint8_t(*)[SETTINGS_LINE_BYTES]>(line));

    if (vqr::state.fpgaSetting1 != expected1) fail("setting 1", expected1, vqr::state.fpgaSetting1);
    if (vqr::state.fpgaSetting2 != expected2) fail("setting 2", expected2, vqr::state.fpgaSetting2);
    for (std::size_t k = 0; k < SETTINGS_LINE_BYTES; ++k) {
        if (line[k] != model.b[k]) fail("buffer byte after parsing", model.b[k], line[k]);
    }
    delete[] line;
}

// --- the whole file ------------------------------------------------------------

std::string settingsPath() {
    return "/tmp/vqr-fuzz-settings-" + std::to_string(::getpid()) + ".txt";
}

void removeSettingsFile() { std::remove(settingsPath().c_str()); }

// The file as line reads of at most 255 bytes see it: a piece ends after a
// line break, after 255 bytes, or at the end of the file.
void expectedFromFile(const std::uint8_t* data, std::size_t size, std::uint16_t& setting1, std::uint16_t& setting2) {
    setting1 = vqr::FPGA_SETTING1_DEFAULT;
    setting2 = vqr::FPGA_SETTING2_DEFAULT;
    std::size_t at = 0;
    while (at < size) {
        Model model{};
        model.b.fill(0);
        std::size_t n = 0;
        while (n < SETTINGS_LINE_BYTES - 1 && at < size) {
            const std::uint8_t c = data[at++];
            model.b[n++] = c;
            if (c == '\n') break;
        }
        model.apply(setting1, setting2);
    }
}

void checkFile(const std::uint8_t* data, std::size_t size) {
    const std::string path = settingsPath();
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::uint16_t expected1 = 0;
    std::uint16_t expected2 = 0;
    expectedFromFile(data, size, expected1, expected2);
    vqr::state.fpgaSetting1 = 0xBEEF;
    vqr::state.fpgaSetting2 = 0xCAFE;
    vqr::loadFpgaSettingsFrom(path.c_str());
    if (vqr::state.fpgaSetting1 != expected1) fail("file: setting 1", expected1, vqr::state.fpgaSetting1);
    if (vqr::state.fpgaSetting2 != expected2) fail("file: setting 2", expected2, vqr::state.fpgaSetting2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::atexit(removeSettingsFile);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkFile(data, size);

    // The same bytes as line buffers: whole 256-byte pieces, and a short
    // input repeated to fill one buffer, so a buffer without any NUL occurs.
    if (size == 0) return 0;
    Buffer buffer{};
    if (size < SETTINGS_LINE_BYTES) {
        for (std::size_t k = 0; k < SETTINGS_LINE_BYTES; ++k) buffer[k] = data[k % size];
        checkLine(buffer);
        return 0;
    }
    for (std::size_t at = 0; at + SETTINGS_LINE_BYTES <= size; at += SETTINGS_LINE_BYTES) {
        std::memcpy(buffer.data(), data + at, SETTINGS_LINE_BYTES);
        checkLine(buffer);
    }
    return 0;
}
