// SPDX-License-Identifier: MIT
// On Windows the message is a modal box with no owner window.
#include <windows.h>

#include <string>

#include "core/alert.h"

namespace vqr {

namespace {
std::wstring widen(const char* text) {
    std::wstring wide;
    for (const char* p = text; *p != '\0'; ++p) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
    return wide;
}
}  // namespace

void showPlatformAlert(const char* text, const char* caption) {
    MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK);
}

}  // namespace vqr
