// SPDX-License-Identifier: MIT
// Pipe policies, kept per pipe of the connection with the rules WinUSB
// applies to them (core/transport_types.h, which the simulated platform
// follows too). libusb has an equivalent for two of them, which the
// provider applies to its own transfers: PIPE_TRANSFER_TIMEOUT becomes the
// time limit of each bulk read (read_slots.cpp), SHORT_PACKET_TERMINATE
// the zero-length packet after an OUT transfer that fills its last packet.
// The others read back as written and change nothing. Host threads.
#include "usb/libusb/provider.h"

namespace vqr::transport {

// PLATFORM_ERROR_INVALID_PARAMETER for a policy outside 1..9, one that does
// not apply to the pipe, an unknown pipe, a missing pointer or a length
// other than the policy's size.
CallResult usbGetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t* valueLength,
                            void* value) {
    libusb::Connection* c = libusb::connectionOf(usb);
    libusb::Pipe* pipe = c == nullptr ? nullptr : libusb::pipeOf(*c, pipeId);
    if (pipe == nullptr || valueLength == nullptr || value == nullptr || !policyReadable(policy, pipeId, *valueLength))
        return {false, PLATFORM_ERROR_INVALID_PARAMETER};
    pipe->policies.copyOut(policy, value);
    return {true, PLATFORM_ERROR_NONE};
}

// False for what the read refuses, and for MAXIMUM_TRANSFER_SIZE, which can
// only be read.
bool usbSetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t valueLength,
                      const void* value) {
    libusb::Connection* c = libusb::connectionOf(usb);
    libusb::Pipe* pipe = c == nullptr ? nullptr : libusb::pipeOf(*c, pipeId);
    if (pipe == nullptr || value == nullptr || !policySettable(policy, pipeId, valueLength)) return false;
    pipe->policies.copyIn(policy, value);
    return true;
}

}  // namespace vqr::transport
