// SPDX-License-Identifier: MIT
#include "host/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "extio_client/exit_codes.h"
#include "extio_client/platform.h"

namespace vqrhost {
using namespace extio_client;

int finishStandardOutput(int exitCode) {
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout)) return exitCode;
    if (error == EPIPE || readerGone(stdout)) return exitCode;
    // An output failed and said so already: standard output among them,
    // when the samples or a table went there.
    if (exitCode == EXIT_OUTPUT) return exitCode;
    // A failure before the last flush has left no reason behind.
    const std::string reason = flushed || error == 0 ? "a write failed" : std::strerror(error);
    std::fprintf(stderr, "vqrhost: standard output did not receive all that was printed (%s): "
                         "check where standard output goes (a full disk, a device)\n",
                 reason.c_str());
    return exitCode == EXIT_OK || exitCode == EXIT_DROPPED ? EXIT_OUTPUT : exitCode;
}

}  // namespace vqrhost
