// SPDX-License-Identifier: MIT
// Hexadecimal byte strings as users type them on the command line and as
// the host prints identity bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vqrhost {

// Parses "08 00 10 00 00 01 00", "08:00:10", "0800100000" or with a "0x"
// prefix. Separators (space, ':', '-', ',') may stand between bytes only.
// Returns nullopt for an empty string, an odd digit count or any other
// character.
std::optional<std::vector<std::uint8_t>> parseHexBytes(const std::string& text);

// "5a 00 ff", lower case, one space between bytes.
std::string formatHexBytes(const std::uint8_t* bytes, std::size_t count);

// The bytes as text up to the first NUL: printable ASCII as it is, any
// other byte as \xNN. "VQR2710 SN 27100001".
std::string printableText(const std::uint8_t* bytes, std::size_t count);

}  // namespace vqrhost
