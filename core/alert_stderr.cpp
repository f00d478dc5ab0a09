// SPDX-License-Identifier: MIT
// Where there is no desktop, the message goes to standard error.
#include <cstdio>

#include "core/alert.h"

namespace vqr {

void showPlatformAlert(const char* text, const char* caption) {
    std::fprintf(stderr, "%s: %s\n", caption, text);
}

}  // namespace vqr
