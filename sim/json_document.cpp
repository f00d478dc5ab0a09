// SPDX-License-Identifier: MIT
#include "sim/json_document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iterator>

#include "core/text.h"

namespace vqr::sim::detail {

namespace {

using json = nlohmann::json;

// An input iterator over the text that notes how far the parser has read,
// which is what ties each parse event to a place in the text.
class TrackingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    // The mark is held by pointer because the parser copies its iterators: every copy then reports
    // to the same place.
    TrackingIterator(const char* at, const char** furthest) : position(at), furthestRead(furthest) {}
    reference operator*() const { return *position; }
    TrackingIterator& operator++() {
        ++position;
        // The mark only moves forward, so a copy that lags behind cannot pull it back.
        if (position > *furthestRead) *furthestRead = position;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const TrackingIterator& other) const { return position == other.position; }
    bool operator!=(const TrackingIterator& other) const { return position != other.position; }

private:
    const char* position;
    const char** furthestRead;
};

// Records the line of every value by its JSON pointer.
class LineRecorder : public nlohmann::json_sax<json> {
public:
    // Keeps references to the text and to the caller's mark and map, so all three must outlive the
    // recorder.
    LineRecorder(const std::string& text, const char** furthest, std::map<std::string, int>* lines)
        : source(text), furthestRead(furthest), valueLines(lines) {
        // Collected in ascending order, which the binary search in line() needs.
        for (std::size_t k = 0; k < text.size(); ++k)
            if (text[k] == '\n') newlinePositions.push_back(k);
    }

    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool string(string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }
    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // The key's line is recorded first, then overwritten by the value's own event, which has
        // the same path. A value on the line below its key therefore ends up with its own line.
        frames.back().key = name;
        (*valueLines)[path()] = line();
        return true;
    }
    // Returning false stops the parse. The constructor has already parsed the same text once, so a
    // syntax error has been thrown before this pass begins.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // An array frame uses the index, an object frame the key most recently read.
    struct Frame {
        bool array;
        std::size_t index = 0;
        std::string key;
    };

    // The line of the last character read that is not white space.
    int line() const {
        // The parser knows that a number has ended only after reading one character more, which
        // may be a newline, so white space is stepped back over. In "{\n  "a": 5\n}" the mark
        // stands at 11 after the 5 and returns to 10; the last character is at 9, one newline lies
        // before it, and the line is 2.
        std::size_t at = static_cast<std::size_t>(*furthestRead - source.data());
        while (at > 0 && std::isspace(static_cast<unsigned char>(source[at - 1]))) --at;
        const std::size_t last = at == 0 ? 0 : at - 1;
        return 1 + static_cast<int>(std::lower_bound(newlinePositions.begin(), newlinePositions.end(), last) -
                                    newlinePositions.begin());
    }

    std::string path() const {
        std::string p;
        // The root has the empty path; deeper values get paths such as "/devices/0/name". Keys go
        // in without the escapes of JSON Pointer, so whoever looks up a line must join them the
        // same way, as allowKeys does.
        for (const Frame& f : frames) p += "/" + (f.array ? std::to_string(f.index) : f.key);
        return p;
    }

    void advance() {
        // Runs after each finished value, so the index names the next element. Objects need
        // nothing here, since their next key event replaces the name.
        if (!frames.empty() && frames.back().array) ++frames.back().index;
    }

    bool scalar() {
        (*valueLines)[path()] = line();
        advance();
        return true;
    }

    bool open(bool array) {
        (*valueLines)[path()] = line();
        // Pushed only after the line is recorded, as the path must still name the container and
        // not its first element.
        frames.push_back(Frame{array, 0, {}});
        return true;
    }

    bool close() {
        // Popped before advancing, so that the finished container counts as one element of its
        // parent.
        frames.pop_back();
        advance();
        return true;
    }

    const std::string& source;
    const char** furthestRead;
    std::map<std::string, int>* valueLines;
    std::vector<std::size_t> newlinePositions;
    std::vector<Frame> frames;
};

int lineAtByte(const std::string& text, std::size_t byte) {
    // Clamped because an error at the end of input may lie past the last character.
    const std::size_t end = std::min(byte, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'));
}

// The parser's own words without its prefix and position.
std::string syntaxMessage(const std::string& what) {
    const std::size_t column = what.find("column ");
    const std::size_t colon = column == std::string::npos ? what.find(": ") : what.find(": ", column);
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

std::string kindName(const json& value) {
    return value.is_object()    ? "an object"
           : value.is_array()   ? "an array"
           : value.is_string()  ? "a string"
           : value.is_boolean() ? "a boolean"
           : value.is_number()  ? "a number"
                                : "null";
}

}  // namespace

JsonDocument::JsonDocument(const std::string& text) {
    try {
        // This pass builds the values and reports syntax errors; the one below only collects
        // lines. Both must ignore comments alike, or the second would stop at a comment that the
        // first accepted.
        document = json::parse(text, nullptr, true, true);
    } catch (const json::parse_error& e) {
        // byte is 1-based: the character at which parsing failed.
        throw DocumentError(lineAtByte(text, e.byte == 0 ? 0 : e.byte - 1), syntaxMessage(e.what()));
    }
    // Must point at the start of the text before any iterator moves, since each step compares
    // against it.
    const char* furthest = text.data();
    LineRecorder recorder(text, &furthest, &valueLines);
    json::sax_parse(TrackingIterator(text.data(), &furthest), TrackingIterator(text.data() + text.size(), &furthest),
                    &recorder, json::input_format_t::json, true, true);
}

// Falls back to the nearest recorded ancestor, so a complaint about a missing key lands on the
// object that lacks it. The pointer must be empty or start with a slash; without one, erase would
// throw std::out_of_range.
int JsonDocument::lineOf(const std::string& pointer) const {
    std::string p = pointer;
    for (;;) {
        const auto it = valueLines.find(p);
        if (it != valueLines.end()) return it->second;
        if (p.empty()) return 1;
        p.erase(p.rfind('/'));
    }
}

// Always throws, and the checks below rely on it: they carry straight on to use the value after a
// failed test.
void JsonDocument::fail(const std::string& pointer, const std::string& message) const {
    throw DocumentError(lineOf(pointer), pointer.empty() ? message : readable(pointer) + ": " + message);
}

// Turns "/devices/0/name" into "devices[0].name". A part made only of digits is shown as an index,
// even if it is an object's key.
std::string JsonDocument::readable(const std::string& pointer) {
    std::string out;
    std::size_t at = 0;
    while (at < pointer.size()) {
        const std::size_t next = pointer.find('/', at + 1);
        const std::string part = pointer.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        const bool index =
            !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (index)
            out += "[" + part + "]";
        else
            out += (out.empty() ? "" : ".") + part;
        at = next == std::string::npos ? pointer.size() : next;
    }
    return out;
}

void JsonDocument::expectObject(const json& value, const std::string& pointer) const {
    if (!value.is_object()) fail(pointer, "expected an object, found " + kindName(value));
}

void JsonDocument::expectArray(const json& value, const std::string& pointer) const {
    if (!value.is_array()) fail(pointer, "expected an array, found " + kindName(value));
}

void JsonDocument::allowKeys(const json& object, const std::string& pointer,
                             std::initializer_list<const char*> keys) const {
    for (const auto& item : object.items()) {
        const bool known = std::any_of(keys.begin(), keys.end(), [&](const char* k) { return item.key() == k; });
        // The pointer includes the unknown key, so the error gives that key's line rather than the
        // object's.
        if (!known) fail(pointer + "/" + item.key(), "unknown key");
    }
}

std::int64_t JsonDocument::integer(const json& value, const std::string& pointer, std::int64_t low,
                                   std::int64_t high) const {
    const std::string range = "expected an integer from " + std::to_string(low) + " to " + std::to_string(high);
    std::int64_t v = 0;
    // Tested first because is_number_integer is also true for unsigned values.
    if (value.is_number_unsigned()) {
        const std::uint64_t u = value.get<std::uint64_t>();
        // Compared before the cast, because a value such as 2^63 would turn negative as a signed
        // number.
        if (u > static_cast<std::uint64_t>(high)) fail(pointer, range + ", found " + std::to_string(u));
        v = static_cast<std::int64_t>(u);
    } else if (value.is_number_integer()) {
        v = value.get<std::int64_t>();
    } else if (value.is_string()) {
        const std::string s = value.get<std::string>();
        char* end = nullptr;
        // strtoll sets errno on overflow but never clears it, so an old error would otherwise
        // count against this string.
        errno = 0;
        // Base 0 takes the base from the prefix: "0x10" is 16, "010" is 8 and "10" is ten.
        v = std::strtoll(s.c_str(), &end, 0);
        if (s.empty() || end != s.c_str() + s.size() || errno != 0) fail(pointer, range + ", found \"" + s + "\"");
    } else {
        // Fractional numbers end here too: 5.0 is refused although its value is whole.
        fail(pointer, range + ", found " + kindName(value));
    }
    if (v < low || v > high) fail(pointer, range + ", found " + std::to_string(v));
    return v;
}

double JsonDocument::number(const json& value, const std::string& pointer) const {
    if (!value.is_number()) fail(pointer, "expected a number, found " + kindName(value));
    return value.get<double>();
}

bool JsonDocument::boolean(const json& value, const std::string& pointer) const {
    if (!value.is_boolean()) fail(pointer, "expected true or false, found " + kindName(value));
    return value.get<bool>();
}

std::string JsonDocument::text(const json& value, const std::string& pointer) const {
    if (!value.is_string()) fail(pointer, "expected a string, found " + kindName(value));
    return value.get<std::string>();
}

std::vector<std::uint8_t> JsonDocument::hexBytes(const json& value, const std::string& pointer) const {
    const std::string s = text(value, pointer);
    std::vector<std::uint8_t> bytes;
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting. In "1A"
    // the 1 waits, then 1 * 16 + 10 gives 26.
    int high = -1;
    for (const char& c : s) {
        if (c == ' ') {
            // Spaces may separate pairs but not split one: "0A 1B" passes, "0 A1" does not.
            if (high >= 0) fail(pointer, "expected hexadecimal digit pairs");
            continue;
        }
        const int digit = hexDigitValue(c);
        if (digit < 0) fail(pointer, std::string("expected hexadecimal digit pairs, found '") + c + "'");
        if (high < 0) {
            high = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + digit));
            high = -1;
        }
    }
    if (high >= 0) fail(pointer, "expected hexadecimal digit pairs (odd number of digits)");
    return bytes;
}

std::size_t JsonDocument::choice(const json& value, const std::string& pointer,
                                 const std::vector<std::string>& names) const {
    std::string list;
    for (std::size_t k = 0; k < names.size(); ++k) list += (k == 0 ? "\"" : ", \"") + names[k] + "\"";
    if (value.is_string()) {
        const auto it = std::find(names.begin(), names.end(), value.get<std::string>());
        // The answer is a position in names, so reordering that list changes what callers receive.
        if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
        fail(pointer, "expected one of " + list + ", found \"" + value.get<std::string>() + "\"");
    }
    fail(pointer, "expected one of " + list + ", found " + kindName(value));
}

}  // namespace vqr::sim::detail
