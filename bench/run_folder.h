// SPDX-License-Identifier: MIT
// A benchmark's folder of its own (library copies, scenario files) under
// the system's temporary folder, named after the process and removed when
// the program ends: a loaded library's file may go while it stays mapped.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace vqr::bench {

struct RunFolder {
    explicit RunFolder(const std::string& prefix)
        : path(std::filesystem::temp_directory_path() / (prefix + std::to_string(getpid()))) {
        std::filesystem::create_directories(path);
    }
    ~RunFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    std::filesystem::path path;
};

}  // namespace vqr::bench
