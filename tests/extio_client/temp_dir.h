// SPDX-License-Identifier: MIT
// A fresh directory per test, removed afterwards.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>

namespace extio_client::testing {

class TempDir {
public:
    TempDir() {
        static std::atomic<int> counter{0};
        // Tests run in parallel processes: time alone could collide.
        auto stamp = std::chrono::steady_clock::now().time_since_epoch().count() ^ std::random_device{}();
        path_ = std::filesystem::temp_directory_path() /
                ("vqrhost-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace extio_client::testing
