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
