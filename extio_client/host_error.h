// SPDX-License-Identifier: MIT
// The one way the client and vqrhost's commands give up: what went wrong,
// what the user can do about it, and the exit code. vqrhost's main() prints
// it as a single line; the SoapySDR module passes on what went wrong.
#pragma once

#include <stdexcept>
#include <string>

namespace extio_client {

class HostError : public std::runtime_error {
public:
    HostError(int exitCode, const std::string& what, std::string remedy)
        : std::runtime_error(what), exitCode_(exitCode), remedy_(std::move(remedy)) {}

    int exitCode() const { return exitCode_; }
    const std::string& remedy() const { return remedy_; }

    // "what: remedy", the line that main() prints after "vqrhost: ".
    std::string line() const { return remedy_.empty() ? what() : std::string(what()) + ": " + remedy_; }

private:
    int exitCode_;
    std::string remedy_;
};

}  // namespace extio_client
