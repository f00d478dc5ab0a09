// SPDX-License-Identifier: MIT
// Text helpers shared by the simulated receiver and the host tool.
// Header-only: the host links none of the core's objects.
//
// Pure functions; no state, no threads.
#pragma once

#include <string>

namespace vqr {

// `text` with the ASCII letters A to Z lowered and every other character
// kept: interface paths and file names compare alike whatever the locale.
template <typename Char>
std::basic_string<Char> asciiLower(std::basic_string<Char> text) {
    for (Char& c : text)
        if (c >= Char('A') && c <= Char('Z')) c = static_cast<Char>(c - Char('A') + Char('a'));
    return text;
}

}  // namespace vqr
