// SPDX-License-Identifier: MIT
// Control transfers on the default pipe, and flushing and resetting a pipe.
#include "core/byte_order.h"
#include "usb/winusb/platform.h"

namespace vqr::transport {

bool usbControlTransfer(UsbHandle usb, const std::uint8_t setup[8], std::uint8_t* buffer,
                        std::uint32_t length, std::uint32_t* transferred) {
    // The platform takes the packet by value; build it from the wire bytes
    // field by field rather than by laying the struct over them.
    WINUSB_SETUP_PACKET packet;
    packet.RequestType = setup[0];
    packet.Request = setup[1];
    packet.Value = loadLittleEndian16(setup + 2);
    packet.Index = loadLittleEndian16(setup + 4);
    packet.Length = loadLittleEndian16(setup + 6);
    // No overlapped record: the call returns when the transfer, status stage
    // included, has ended. The count starts from what the caller set (0).
    ULONG count = *transferred;
    const BOOL ok = WinUsb_ControlTransfer(winusb::interfaceHandle(usb), packet, buffer, length, &count, nullptr);
    *transferred = count;
    return ok != FALSE;
}

bool usbFlushPipe(UsbHandle usb, std::uint8_t pipeId) {
    // Discards the data that WinUSB holds for the pipe.
    return WinUsb_FlushPipe(winusb::interfaceHandle(usb), pipeId) != FALSE;
}

bool usbResetPipe(UsbHandle usb, std::uint8_t pipeId) {
    // Clears the halt in the host stack and on the device (WinUSB sends the
    // endpoint's CLEAR_FEATURE) and resets the data toggle.
    return WinUsb_ResetPipe(winusb::interfaceHandle(usb), pipeId) != FALSE;
}

}  // namespace vqr::transport
