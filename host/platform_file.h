// The few file operations whose spelling differs between platforms: opening
// by a UTF-8 path, 64-bit seeking, and standard output in binary mode. One
// definition per platform (platform_file_posix.cpp, platform_file_win32.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vqrhost {

// std::fopen with a UTF-8 path; nullptr (errno set) on failure.
std::FILE* openFile(const std::string& path, const char* mode);

// To an absolute position; 0 on success, as fseek.
int seekFile(std::FILE* file, std::uint64_t position);

// Standard output without newline translation.
void binaryStdout();

}  // namespace vqrhost
