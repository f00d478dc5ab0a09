// The plain types that cross the transport boundary and that the receiver
// state holds: opaque handles, the interface class record and the pipe
// policy numbers. Here rather than in usb/transport.h so that the ground
// can name them without reaching up into usb/.
//
// Constants and types only; no state, no threads.
#pragma once

#include <cstdint>

namespace vqr {

using DeviceListHandle = std::uintptr_t;
using DeviceHandle = std::uintptr_t;
using UsbHandle = std::uintptr_t;
inline constexpr std::uintptr_t NO_HANDLE = 0;

// A device interface class (the platform's GUID), field by field.
struct InterfaceClass {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

// Pipe policy numbers (the platform's).
inline constexpr std::uint8_t POLICY_SHORT_PACKET_TERMINATE = 1;
inline constexpr std::uint8_t POLICY_AUTO_CLEAR_STALL = 2;
inline constexpr std::uint8_t POLICY_PIPE_TRANSFER_TIMEOUT = 3;
inline constexpr std::uint8_t POLICY_IGNORE_SHORT_PACKETS = 4;
inline constexpr std::uint8_t POLICY_ALLOW_PARTIAL_READS = 5;
inline constexpr std::uint8_t POLICY_AUTO_FLUSH = 6;
inline constexpr std::uint8_t POLICY_RAW_IO = 7;
inline constexpr std::uint8_t POLICY_MAXIMUM_TRANSFER_SIZE = 8;
inline constexpr std::uint8_t POLICY_RESET_PIPE_ON_RESUME = 9;

}  // namespace vqr
