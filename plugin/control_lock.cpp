// SPDX-License-Identifier: MIT
#include "plugin/control_lock.h"

namespace vqr {

std::unique_lock<std::mutex> lockControl() {
    // One mutex for every caller, created thread-safely on first use.
    static std::mutex mutex;
    return std::unique_lock<std::mutex>(mutex);
}

}  // namespace vqr
