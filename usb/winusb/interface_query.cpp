// SPDX-License-Identifier: MIT
// Describing the opened interface and reading and setting pipe policies.
#include "usb/winusb/platform.h"

namespace vqr::transport {

bool usbDeviceSpeed(UsbHandle usb, std::uint8_t* speed) {
    // DEVICE_SPEED answers one byte.
    ULONG length = 1;
    return WinUsb_QueryDeviceInformation(winusb::interfaceHandle(usb), DEVICE_SPEED, &length, speed) != FALSE;
}

bool usbCurrentAlternateSetting(UsbHandle usb, std::uint8_t* alternateSetting) {
    return WinUsb_GetCurrentAlternateSetting(winusb::interfaceHandle(usb), alternateSetting) != FALSE;
}

bool usbEndpointCount(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t* endpointCount) {
    // The standard interface descriptor of the alternate setting; only its
    // endpoint count leaves the provider.
    USB_INTERFACE_DESCRIPTOR descriptor{};
    if (!WinUsb_QueryInterfaceSettings(winusb::interfaceHandle(usb), alternateSetting, &descriptor)) {
        return false;
    }
    *endpointCount = descriptor.bNumEndpoints;
    return true;
}

bool usbQueryPipe(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t pipeIndex,
                  PipeInformation* information) {
    WINUSB_PIPE_INFORMATION pipe{};
    if (!WinUsb_QueryPipe(winusb::interfaceHandle(usb), alternateSetting, pipeIndex, &pipe)) return false;
    information->pipeType = static_cast<std::uint8_t>(pipe.PipeType);
    information->pipeId = pipe.PipeId;
    information->maximumPacketSize = pipe.MaximumPacketSize;
    information->interval = pipe.Interval;
    return true;
}

CallResult usbGetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy,
                            std::uint32_t* valueLength, void* value) {
    // The length goes in as the size of the caller's value and comes back as
    // the size written. A policy that does not apply to the pipe's direction
    // fails with ERROR_INVALID_PARAMETER, which the caller tells apart.
    ULONG length = *valueLength;
    const BOOL ok = WinUsb_GetPipePolicy(winusb::interfaceHandle(usb), pipeId, policy, &length, value);
    const DWORD error = GetLastError();
    *valueLength = length;
    return CallResult{ok != FALSE, error};
}

bool usbSetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy,
                      std::uint32_t valueLength, const void* value) {
    // WinUSB only reads the value; its prototype is not const-qualified.
    return WinUsb_SetPipePolicy(winusb::interfaceHandle(usb), pipeId, policy, valueLength,
                                const_cast<void*>(value)) != FALSE;
}

}  // namespace vqr::transport
