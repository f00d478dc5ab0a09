// SPDX-License-Identifier: MIT
#include "host/usage_errors.h"

#include <algorithm>
#include <optional>
#include <iterator>
#include <sstream>
#include <vector>

namespace vqrhost {

namespace {

// The parts of `message` around `pieces`, found in order: for the pieces
// ": At Most " and " required but received ", the message "--band: At Most 1
// required but received 2" has the parts "--band", "1" and "2". nullopt
// when a piece is missing.
std::optional<std::vector<std::string>> split(const std::string& message, const std::vector<std::string>& pieces) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        const std::size_t found = message.find(piece, at);
        if (found == std::string::npos) return std::nullopt;
        parts.push_back(message.substr(at, found - at));
        at = found + piece.size();
    }
    parts.push_back(message.substr(at));
    return parts;
}

// The parser lists the arguments it did not expect last first ("20 -g"
// for "-g 20"); the user's order reads better.
std::string inGivenOrder(const std::string& listed) {
    std::istringstream words(listed);
    std::vector<std::string> args{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
    std::reverse(args.begin(), args.end());
    std::string out;
    for (const std::string& a : args) out += (out.empty() ? "" : " ") + a;
    return out;
}

}  // namespace

std::string usageErrorText(const std::string& message) {
    if (message == "A subcommand is required") return "give a command: info, capture, spectrum or calibrate";
    if (auto p = split(message, {": At Most ", " required but received "}); p && p->at(1) == "1") {
        return p->at(0) + " was given " + p->at(2) + " times: give it once";
    }
    if (auto p = split(message, {": ", " required ", " missing"}); p && p->at(3).empty()) {
        return p->at(0) + " needs a value";
    }
    if (auto p = split(message, {"Could not convert: ", " = "}); p && p->at(0).empty()) {
        return p->at(1) + " '" + p->at(2) + "' is not a number";
    }
    if (auto p = split(message, {": ", " not in {"}); p && !p->at(2).empty() && p->at(2).back() == '}') {
        return p->at(0) + " '" + p->at(1) + "' is not one of " + p->at(2).substr(0, p->at(2).size() - 1);
    }
    if (auto p = split(message, {" excludes "}); p && p->at(0).find(' ') == std::string::npos) {
        return "give only one of " + p->at(0) + " and " + p->at(1);
    }
    for (const char* lead : {"The following argument was not expected: ", "The following arguments were not expected: "}) {
        if (auto p = split(message, {lead}); p && p->at(0).empty()) {
            return "'" + inGivenOrder(p->at(1)) + "' is not an option or value that the command takes";
        }
    }
    return message;
}

}  // namespace vqrhost
