// SPDX-License-Identifier: MIT
// FPGASettings.txt: optional lines "KK VVVV" (hexadecimal key and value)
// that set the two front-end settings sent at open. Key 01 sets
// fpgaSetting1, key 02 fpgaSetting2; lines starting with ';' are comments.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqr {

inline constexpr const char* FPGA_SETTINGS_FILE_NAME = "FPGASettings.txt";
inline constexpr std::size_t SETTINGS_LINE_BYTES = 256;
inline constexpr std::uint16_t FPGA_SETTING1_DEFAULT = 7680;
inline constexpr std::uint16_t FPGA_SETTING2_DEFAULT = 0;

// Resets both settings to their defaults, then applies FPGASettings.txt from
// the current directory if it can be opened. Nothing is ever reported.
void loadFpgaSettings();

// The same with the file at `path`.
void loadFpgaSettingsFrom(const char* path);

// Parses one line piece as read into a cleared 256-byte buffer and applies
// its key and value. Any buffer content is accepted: nothing outside the
// buffer is read, and positions beyond it count as the line's end. The
// parser may overwrite a byte of the buffer with NUL.
void parseSettingsLine(std::uint8_t (&line)[SETTINGS_LINE_BYTES]);

}  // namespace vqr
