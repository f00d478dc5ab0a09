// SPDX-License-Identifier: MIT
// Paths cross the command line as UTF-8 strings; these turn them into
// filesystem paths and back without the platform's narrow code page.
#pragma once

#include <filesystem>
#include <string>

namespace extio_client {

inline std::filesystem::path pathFromUtf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
    auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace extio_client
