// SPDX-License-Identifier: MIT
#include "core/alert.h"

#include <atomic>

namespace vqr {

namespace {
std::atomic<AlertRecorder> recorder{nullptr};
}

// Passing nullptr brings the platform alert back.
void setAlertRecorder(AlertRecorder r) { recorder.store(r); }

void alertUser(const char* text) {
    // Loaded once, so a concurrent change to null cannot fall between the test and the call.
    if (AlertRecorder r = recorder.load()) {
        r(text);
        return;
    }
    showPlatformAlert(text, "Error");
}

}  // namespace vqr
