// SPDX-License-Identifier: MIT
// The receiver's non-volatile memory kept in a file between runs of the
// simulated plug-in libraries, so that a calibration written in one run is
// there in the next. Called with the world's lock held.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    if (!std::filesystem::exists(r.memoryFile, ec)) return saveMemoryFile(r);
    std::ifstream in(r.memoryFile, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != r.memory.size()) return false;
    r.memory = std::move(bytes);
    return true;
}

}  // namespace vqr::sim::detail
