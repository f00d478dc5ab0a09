// SPDX-License-Identifier: MIT
// A JSON document that remembers on which line each value stood, so that a
// complaint about a scenario file can name the line. Used by the scenario
// reader only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/vocabulary.h"

namespace vqr::sim::detail {

// A complaint about the document: the line and what is wrong.
struct DocumentError : std::runtime_error {
    DocumentError(int where, const std::string& message) : std::runtime_error(message), line(where) {}
    int line;
};

class JsonDocument {
public:
    // Parses text (comments allowed). Throws DocumentError on a syntax error.
    explicit JsonDocument(const std::string& text);

    const nlohmann::json& root() const { return document; }

    // The line of the value at a JSON pointer ("/signal/carriers/0"); for a
    // value that is not there, the line of the nearest enclosing one.
    int lineOf(const std::string& pointer) const;

    // Throws DocumentError naming the value at pointer.
    [[noreturn]] void fail(const std::string& pointer, const std::string& message) const;

    // Typed access; each throws DocumentError with the value's line when the
    // value is not what is asked for.
    void expectObject(const nlohmann::json& value, const std::string& pointer) const;
    void expectArray(const nlohmann::json& value, const std::string& pointer) const;
    // Only the given keys may appear in the object.
    void allowKeys(const nlohmann::json& object, const std::string& pointer,
                   std::initializer_list<const char*> keys) const;
    // A JSON integer, or a string holding one ("0x1721", "-12").
    std::int64_t integer(const nlohmann::json& value, const std::string& pointer, std::int64_t low,
                         std::int64_t high) const;
    double number(const nlohmann::json& value, const std::string& pointer) const;
    bool boolean(const nlohmann::json& value, const std::string& pointer) const;
    std::string text(const nlohmann::json& value, const std::string& pointer) const;
    // Bytes written as hexadecimal digit pairs, blanks allowed between them.
    std::vector<std::uint8_t> hexBytes(const nlohmann::json& value, const std::string& pointer) const;
    // One of the names; its index.
    std::size_t choice(const nlohmann::json& value, const std::string& pointer,
                       const std::vector<std::string>& names) const;
    // One of the table's names; its code.
    template <typename Code, std::size_t N>
    Code choice(const nlohmann::json& value, const std::string& pointer, const NamedCode<Code> (&table)[N]) const {
        std::vector<std::string> names;
        for (const NamedCode<Code>& entry : table) names.emplace_back(entry.name);
        return table[choice(value, pointer, names)].code;
    }

    // "/signal/carriers/0/levelDbfs" as "signal.carriers[0].levelDbfs".
    static std::string readable(const std::string& pointer);

private:
    nlohmann::json document;
    std::map<std::string, int> valueLines;
};

}  // namespace vqr::sim::detail
