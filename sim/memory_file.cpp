// SPDX-License-Identifier: MIT
// The receiver's non-volatile memory kept in a file between runs of the
// simulated plug-in libraries, so that a calibration written in one run is
// there in the next. Called with the world's lock held.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "sim/world.h"

namespace vqr::sim::detail {

bool saveMemoryFile(const Receiver& r) {
    const std::string temporary = r.memoryFile + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(r.memory.data()), static_cast<std::streamsize>(r.memory.size()));
        if (!out) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, r.memoryFile, ec);
    return !ec;
}

bool loadMemoryFile(Receiver& r) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(r.memoryFile, ec);
    if (status.type() == std::filesystem::file_type::not_found) return saveMemoryFile(r);
    // Only a regular file stands in for the memory: a device would be read
    // without end, a folder not at all.
    if (ec || !std::filesystem::is_regular_file(status)) return false;
    std::ifstream in(r.memoryFile, std::ios::binary);
    // One byte more than the memory tells a longer file without reading it.
    std::vector<std::uint8_t> bytes(r.memory.size() + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (static_cast<std::size_t>(in.gcount()) != r.memory.size()) return false;
    bytes.pop_back();
    r.memory = std::move(bytes);
    return true;
}

}  // namespace vqr::sim::detail
