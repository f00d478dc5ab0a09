// SPDX-License-Identifier: MIT
// The Windows provider's private view of the transport handles. Only the
// files of this folder include the platform headers; everything above the
// transport sees opaque integers and slot indices.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <setupapi.h>
#include <winusb.h>

#include <cstdint>

#include "usb/transport.h"

namespace vqr::winusb {

// The transport's error values and policy numbers are the platform's own,
// passed through unchanged.
static_assert(PLATFORM_ERROR_NONE == ERROR_SUCCESS);
static_assert(PLATFORM_ERROR_INVALID_HANDLE == ERROR_INVALID_HANDLE);
static_assert(PLATFORM_ERROR_BAD_COMMAND == ERROR_BAD_COMMAND);
static_assert(PLATFORM_ERROR_GEN_FAILURE == ERROR_GEN_FAILURE);
static_assert(PLATFORM_ERROR_INVALID_PARAMETER == ERROR_INVALID_PARAMETER);
static_assert(PLATFORM_ERROR_INSUFFICIENT_BUFFER == ERROR_INSUFFICIENT_BUFFER);
static_assert(PLATFORM_ERROR_NO_MORE_ITEMS == ERROR_NO_MORE_ITEMS);
static_assert(PLATFORM_ERROR_IO_INCOMPLETE == ERROR_IO_INCOMPLETE);
static_assert(PLATFORM_ERROR_IO_PENDING == ERROR_IO_PENDING);
static_assert(PLATFORM_ERROR_DEVICE_NOT_CONNECTED == ERROR_DEVICE_NOT_CONNECTED);
static_assert(PLATFORM_ERROR_INVALID_USER_BUFFER == ERROR_INVALID_USER_BUFFER);
static_assert(POLICY_SHORT_PACKET_TERMINATE == SHORT_PACKET_TERMINATE);
static_assert(POLICY_AUTO_CLEAR_STALL == AUTO_CLEAR_STALL);
static_assert(POLICY_PIPE_TRANSFER_TIMEOUT == PIPE_TRANSFER_TIMEOUT);
static_assert(POLICY_IGNORE_SHORT_PACKETS == IGNORE_SHORT_PACKETS);
static_assert(POLICY_ALLOW_PARTIAL_READS == ALLOW_PARTIAL_READS);
static_assert(POLICY_AUTO_FLUSH == AUTO_FLUSH);
static_assert(POLICY_RAW_IO == RAW_IO);
static_assert(POLICY_MAXIMUM_TRANSFER_SIZE == MAXIMUM_TRANSFER_SIZE);
static_assert(POLICY_RESET_PIPE_ON_RESUME == RESET_PIPE_ON_RESUME);

// The opaque handles carry the platform's handle values unchanged. A file
// handle is never 0, so 0 stays free for "none"; INVALID_HANDLE_VALUE is
// turned into none where a handle is produced.
inline HANDLE fileHandle(DeviceHandle device) { return reinterpret_cast<HANDLE>(device); }
inline WINUSB_INTERFACE_HANDLE interfaceHandle(UsbHandle usb) {
    return reinterpret_cast<WINUSB_INTERFACE_HANDLE>(usb);
}

inline GUID toGuid(const InterfaceClass& interfaceClass) {
    GUID guid;
    guid.Data1 = interfaceClass.data1;
    guid.Data2 = interfaceClass.data2;
    guid.Data3 = interfaceClass.data3;
    for (int i = 0; i < 8; ++i) guid.Data4[i] = interfaceClass.data4[i];
    return guid;
}

}  // namespace vqr::winusb
