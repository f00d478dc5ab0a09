// SPDX-License-Identifier: MIT
// Opening a device path and its first interface, and closing both again.
#include "usb/winusb/platform.h"

namespace vqr::transport {

DeviceHandle deviceOpen(const char16_t* path) {
    // Read and write access, shared, opened for overlapped I/O: WinUSB needs
    // FILE_FLAG_OVERLAPPED to run bulk reads asynchronously on the handle.
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return NO_HANDLE;
    return reinterpret_cast<DeviceHandle>(file);
}

void deviceClose(DeviceHandle device) {
    if (device == NO_HANDLE) return;
    CloseHandle(winusb::fileHandle(device));
}

UsbHandle usbInitialize(DeviceHandle device) {
    // TRUE with the handle of the device's first interface.
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    if (!WinUsb_Initialize(winusb::fileHandle(device), &usb)) return NO_HANDLE;
    return reinterpret_cast<UsbHandle>(usb);
}

void usbFree(UsbHandle usb) {
    if (usb == NO_HANDLE) return;
    WinUsb_Free(winusb::interfaceHandle(usb));
}

}  // namespace vqr::transport
