// SPDX-License-Identifier: MIT
// A reading of RIFF/RF64 files for the tests, written apart from the host's
// own reader so that a fault shared by writer and reader still shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace vqrhost::testing {

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t(b.at(at)) | std::uint32_t(b.at(at + 1)) << 8 | std::uint32_t(b.at(at + 2)) << 16 |
           std::uint32_t(b.at(at + 3)) << 24;
}
inline std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
}
inline std::uint64_t le64(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint64_t(le32(b, at)) | std::uint64_t(le32(b, at + 4)) << 32;
}

struct Chunk {
    std::size_t offset;  // of the payload
    std::uint32_t size;  // as the header says
};

struct RiffFile {
    std::string form;                   // "RIFF" or "RF64"
    std::uint32_t formSize = 0;
    std::vector<std::string> order;     // chunk ids as they appear
    std::map<std::string, Chunk> chunks;
    bool walkedToEnd = false;           // the chunk sizes add up to the file (data may be last)
};

// Walks the chunks; the data chunk's payload is taken to run to the end of
// the file when its size field is the RF64 placeholder.
inline RiffFile walkRiff(const std::vector<std::uint8_t>& b) {
    RiffFile f;
    if (b.size() < 12) return f;
    f.form.assign(b.begin(), b.begin() + 4);
    f.formSize = le32(b, 4);
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        std::string id(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 4));
        std::uint32_t size = le32(b, at + 4);
        f.order.push_back(id);
        f.chunks[id] = {at + 8, size};
        std::uint64_t span = (size == 0xFFFFFFFFu && id == "data") ? b.size() - (at + 8) : size + (size & 1u);
        at += 8 + static_cast<std::size_t>(span);
    }
    f.walkedToEnd = at == b.size();
    return f;
}

}  // namespace vqrhost::testing
