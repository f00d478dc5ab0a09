// SPDX-License-Identifier: MIT
// How the device reads its arguments and the values written to its
// settings: the spellings of on, and counts. No state; any thread.
#pragma once

#include <SoapySDR/Types.hpp>

#include <cstddef>
#include <string>

namespace vqrsoapy {

// Whether a value says on: "true", "1" or "on"; anything else is off.
bool truthy(const std::string& value);

// The count that args holds under key, fallback when it holds none. Throws
// std::runtime_error naming the key when the value is not a positive number.
std::size_t countArg(const SoapySDR::Kwargs& args, const char* key, std::size_t fallback);

}  // namespace vqrsoapy
