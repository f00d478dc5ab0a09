// SPDX-License-Identifier: MIT
// Little-endian fields for file headers, appended to a byte vector: the
// file formats fix their byte order, so headers are built byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqrhost {

class ByteWriter {
public:
    void u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    // Exactly the characters given, no terminator.
    // Byte by byte: GCC 12 misjudges range inserts into a growing vector.
    void tag(const char* fourcc) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(fourcc[i]));
    }
    void text(const std::string& s) {
        for (char c : s) bytes.push_back(static_cast<std::uint8_t>(c));
    }
    void append(const std::vector<std::uint8_t>& more) {
        for (std::uint8_t b : more) bytes.push_back(b);
    }
    void zeros(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) bytes.push_back(0);
    }

    std::vector<std::uint8_t> bytes;
};

}  // namespace vqrhost
