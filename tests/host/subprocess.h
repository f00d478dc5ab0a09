// SPDX-License-Identifier: MIT
// Runs vqrhost as a user would: a child process with arguments and extra
// environment, its standard output and error collected, and a signal sent
// to it mid-run when a test needs that.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vqrhost::testing {

struct Outcome {
    int exitCode = -1;      // -1 when the child did not exit normally
    int signal = 0;         // the signal that ended it, if any
    std::string out, err;
};

struct Invocation {
    std::vector<std::string> args;               // after the program's name
    std::map<std::string, std::string> env;      // added to the test's own
    // Called with what standard error holds so far; returning true sends
    // SIGINT to the child (once).
    std::function<bool(const std::string&)> interruptWhen;
    int timeoutSeconds = 60;                     // then SIGKILL, and the test fails
    std::uint64_t fileSizeLimit = 0;             // bytes any file may reach; 0: no limit
    // Bytes of standard output to read before closing it, as `head -c`
    // does; 0: read all.
    std::uint64_t stdoutBytes = 0;
    // A file that standard output goes to instead of the pipe (/dev/full,
    // say); empty: the pipe, collected in Outcome::out.
    std::string stdoutFile;
};

Outcome run(const std::string& program, const Invocation& invocation);

}  // namespace vqrhost::testing
