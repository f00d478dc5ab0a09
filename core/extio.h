// SPDX-License-Identifier: MIT
// The binary interface shared with ExtIO hosts: calling convention and the
// data callback. Included by the exports and by anything that calls them.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define EXTIO_CALL __stdcall
#else
#define EXTIO_CALL
#endif

// The host's data callback: called on the acquisition thread once per full
// block of 12,288 complex samples.
//   count      always 49,152
//   status     statusCode at the moment of the call, zero-extended
//   iqOffset   always 0.0
//   iq         12,288 complex float32 samples, I then Q (Q then I while swapped)
//   markers    one flag per complex sample: 1 for the first sample after a marker
// Both buffers belong to the plug-in and are overwritten after the call returns.
using HostCallback = void(EXTIO_CALL*)(std::int32_t count, std::int32_t status, float iqOffset,
                                       float* iq, std::uint8_t* markers);
