// SPDX-License-Identifier: MIT
// The plug-in's only way to tell the user something: a blocking message
// (a modal message box on Windows, a line on standard error elsewhere).
// The caller waits until the user has seen it.
#pragma once

namespace vqr {

// Shows text with the caption "Error" and returns when it is dismissed.
void alertUser(const char* text);

// Test seam: when set, alertUser calls it instead of showing anything.
using AlertRecorder = void (*)(const char* text);
void setAlertRecorder(AlertRecorder recorder);

// The platform part, one definition per artifact (alert_win32.cpp or
// alert_stderr.cpp).
void showPlatformAlert(const char* text, const char* caption);

}  // namespace vqr
