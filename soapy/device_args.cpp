// SPDX-License-Identifier: MIT
#include "soapy/device_args.h"

#include <stdexcept>

namespace vqrsoapy {

// Matches the spellings of on exactly and case-sensitively, and turns a count's text into a number
// above zero.
bool truthy(const std::string& value) { return value == "true" || value == "1" || value == "on"; }

std::size_t countArg(const SoapySDR::Kwargs& args, const char* key, std::size_t fallback) {
    auto it = args.find(key);
    if (it == args.end()) return fallback;
    try {
        const long long n = std::stoll(it->second);
        if (n > 0) return static_cast<std::size_t>(n);
    } catch (const std::exception&) {
    }
    // "0", "-3" and text that stoll rejects, such as "abc", all end here.
    throw std::runtime_error(std::string("vqr2710: ") + key + " must be a positive number, not '" + it->second + "'");
}
}  // namespace vqrsoapy
