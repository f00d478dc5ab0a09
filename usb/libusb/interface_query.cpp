// SPDX-License-Identifier: MIT
// Describing the claimed interface from the descriptors read at open.
// Host threads; no request reaches the device.
#include "usb/libusb/provider.h"

namespace vqr::transport {

// False without an interface handle, a speed pointer, or when the platform
// does not know the speed.
bool usbDeviceSpeed(UsbHandle usb, std::uint8_t* speed) {
    const libusb::Connection* c = libusb::connectionOf(usb);
    if (c == nullptr || speed == nullptr || c->speed == 0) return false;
    *speed = c->speed;
    return true;
}

// Always setting 0: the provider never selects another, and claiming leaves
// the interface at its default. False without a handle or pointer.
bool usbCurrentAlternateSetting(UsbHandle usb, std::uint8_t* alternateSetting) {
    if (libusb::connectionOf(usb) == nullptr || alternateSetting == nullptr) return false;
    *alternateSetting = 0;
    return true;
}

// False for any setting but 0 (the only one described), or without a
// handle or pointer.
bool usbEndpointCount(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t* endpointCount) {
    const libusb::Connection* c = libusb::connectionOf(usb);
    if (c == nullptr || endpointCount == nullptr || alternateSetting != 0) return false;
    *endpointCount = c->endpointCount;
    return true;
}

// False for a setting other than 0, an index past the endpoints, or
// without a handle or record.
bool usbQueryPipe(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t pipeIndex, PipeInformation* information) {
    const libusb::Connection* c = libusb::connectionOf(usb);
    if (c == nullptr || information == nullptr || alternateSetting != 0 || pipeIndex >= c->endpointCount) return false;
    const libusb::Pipe& p = c->pipes[pipeIndex];
    *information = PipeInformation{p.type, p.address, p.maximumPacketSize, p.interval};
    return true;
}

}  // namespace vqr::transport
