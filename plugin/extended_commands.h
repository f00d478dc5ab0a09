// SPDX-License-Identifier: MIT
// The extended commands' own text; their codes are in core/protocol.h.
#pragma once

#include <cstdint>

#include "core/protocol.h"

namespace vqr {

// The text of CMD_GET_DESCRIPTION: 170 characters, written into a 512-byte
// buffer followed by zeros.
inline constexpr char DESCRIPTION_TEXT[] =
    "ExtIO_VORN_QR2710_DLL_v1_0.dll. DDA 1.2 at 122.88 MHz ADC frequency. Usb data acquisition rate: "
    "6.144 kSample /5 M band for band B, 192 kSample for band A, single channel";
inline constexpr int DESCRIPTION_BUFFER_BYTES = 512;
static_assert(sizeof DESCRIPTION_TEXT - 1 == 170);

}  // namespace vqr
