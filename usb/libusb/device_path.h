// SPDX-License-Identifier: MIT
// The interface path under which the provider presents a device to the
// core: "\\?\usb#vid_VVVV&pid_PPPP#B-P.P#{class}", the identifier digits
// where the core reads them, then the bus number and the port chain that
// locate the device until it is unplugged, then the interface class.
// Host threads; no state.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <optional>
#include <string>

#include "usb/transport.h"

namespace vqr::libusb {

inline constexpr int MAX_PORT_DEPTH = 7;  // USB allows at most seven tiers

// Where a device sits: its bus and the ports from the root hub down.
struct DeviceLocation {
    std::uint8_t bus = 0;
    std::uint8_t ports[MAX_PORT_DEPTH] = {};
    int depth = 0;
};

std::optional<DeviceLocation> locationOf(libusb_device* device);
bool sameLocation(const DeviceLocation& a, const DeviceLocation& b);

std::u16string devicePath(std::uint16_t vendorId, std::uint16_t productId, const DeviceLocation& location,
                          const InterfaceClass& interfaceClass);
// The location part of a path built by devicePath, or nullopt.
std::optional<DeviceLocation> parseDevicePath(const char16_t* path);

}  // namespace vqr::libusb
