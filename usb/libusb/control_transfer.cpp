// SPDX-License-Identifier: MIT
// Control transfers on the default pipe, flushing a pipe and clearing its halt. Host threads;
// a control transfer may run while bulk reads are in flight on the
// interface (libusb lets the calling thread and the event thread share the
// event handling).
#include "core/byte_order.h"
#include "usb/libusb/provider.h"

namespace vqr::transport {

// Synchronous, on the calling thread, within CONTROL_TIMEOUT_MS. False when
// the device stalls the request (LIBUSB_ERROR_PIPE), it times out, the
// device is gone (LIBUSB_ERROR_NO_DEVICE), the setup packet asks for more
// data than the buffer holds, or without a handle. *transferred receives
// the count of data bytes moved when the transfer succeeded.
bool usbControlTransfer(UsbHandle usb, const std::uint8_t setup[8], std::uint8_t* buffer, std::uint32_t length,
                        std::uint32_t* transferred) {
    const libusb::Connection* c = libusb::connectionOf(usb);
    if (c == nullptr || setup == nullptr || transferred == nullptr) return false;
    const std::uint16_t value = loadLittleEndian16(setup + 2);
    const std::uint16_t index = loadLittleEndian16(setup + 4);
    const std::uint16_t wLength = loadLittleEndian16(setup + 6);
    if (wLength > length || (wLength > 0 && buffer == nullptr)) return false;
    const int r = libusb_control_transfer(c->handle, setup[0], setup[1], value, index, buffer, wLength,
                                          libusb::CONTROL_TIMEOUT_MS);
    if (r < 0) return false;
    *transferred = static_cast<std::uint32_t>(r);
    return true;
}

// libusb keeps no data of its own for a pipe: every read lands in the
// buffer it was queued with, so there is nothing to discard and nothing is
// sent. False without a handle.
bool usbFlushPipe(UsbHandle usb, std::uint8_t /*pipeId*/) { return libusb::connectionOf(usb) != nullptr; }

// Clears the halt in the kernel and on the device (CLEAR_FEATURE(ENDPOINT_HALT),
// which resets the data toggle on both sides). False when the request fails
// (LIBUSB_ERROR_NO_DEVICE: the device is gone; LIBUSB_ERROR_NOT_FOUND: no
// such endpoint on the claimed interface) or without a handle.
bool usbResetPipe(UsbHandle usb, std::uint8_t pipeId) {
    const libusb::Connection* c = libusb::connectionOf(usb);
    if (c == nullptr) return false;
    return libusb_clear_halt(c->handle, pipeId) == LIBUSB_SUCCESS;
}

}  // namespace vqr::transport
