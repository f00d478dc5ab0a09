// SPDX-License-Identifier: MIT
// The shape of a code vocabulary. A vocabulary is written once, as a list
// macro of X(IDENTIFIER, value) entries; its enum, its table of codes with
// their names and the switch of its name function are all expanded from
// that list, so a code, its value and its name cannot drift apart. The
// tables let tests and parsers walk a vocabulary without a list of their
// own.
//
// Types, macros and pure functions only; no state, no threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vqr {

// One code of a vocabulary with its name.
template <typename Code>
struct NamedCode {
    Code code;
    const char* name;
};

// The code that `table` names `name`, or nullopt when no entry does.
template <typename Code, std::size_t N>
constexpr std::optional<Code> codeNamed(const NamedCode<Code> (&table)[N], std::string_view name) {
    for (const NamedCode<Code>& entry : table)
        if (name == entry.name) return entry.code;
    return std::nullopt;
}

}  // namespace vqr

// The expansions of one entry X(IDENTIFIER, value): the enumerator, the
// table entry {IDENTIFIER, "IDENTIFIER"} and the name function's case.
#define VQR_VOCABULARY_ENUMERATOR(identifier, value) identifier = value,
#define VQR_VOCABULARY_ENTRY(identifier, value) {identifier, #identifier},
#define VQR_VOCABULARY_NAME_CASE(identifier, value) \
    case identifier:                                \
        return #identifier;
