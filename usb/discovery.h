// Finding the receiver among the present WinUSB interfaces, preparing its
// pipes, and releasing the connection again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pipe_record.h"
#include "usb/transport.h"

namespace vqr {

// {F1EB5354-B8CC-4606-BB7A-19A072F03EF3}
inline constexpr InterfaceClass RECEIVER_INTERFACE_GUID = {
    0xF1EB5354, 0xB8CC, 0x4606, {0xBB, 0x7A, 0x19, 0xA0, 0x72, 0xF0, 0x3E, 0xF3}};
inline constexpr std::uint16_t RECEIVER_VENDOR_ID = 0x1721;
inline constexpr std::uint16_t RECEIVER_PRODUCT_ID = 0x061B;

// Pipe policy numbers.
inline constexpr std::uint8_t POLICY_SHORT_PACKET_TERMINATE = 1;
inline constexpr std::uint8_t POLICY_AUTO_CLEAR_STALL = 2;
inline constexpr std::uint8_t POLICY_PIPE_TRANSFER_TIMEOUT = 3;
inline constexpr std::uint8_t POLICY_IGNORE_SHORT_PACKETS = 4;
inline constexpr std::uint8_t POLICY_ALLOW_PARTIAL_READS = 5;
inline constexpr std::uint8_t POLICY_AUTO_FLUSH = 6;
inline constexpr std::uint8_t POLICY_RAW_IO = 7;
inline constexpr std::uint8_t POLICY_MAXIMUM_TRANSFER_SIZE = 8;
inline constexpr std::uint8_t POLICY_RESET_PIPE_ON_RESUME = 9;

// Finds, opens and prepares the receiver. Returns OPEN_OK with the
// connection open, OPEN_NOT_FOUND or OPEN_FAILED with nothing left open;
// the result is also stored in openResult. Called only while no connection
// is open.
std::int32_t discoverDevice();

// Frees the identity block and closes both handles, at most once per
// connection, also when two threads call it at once.
void releaseConnection();

// The steps of pipe preparation, used by discoverDevice.
bool queryPipes(PipeRecord& inPipe, PipeRecord& outPipe);
bool readPipePolicies(PipeRecord& pipe);
bool setPipePolicy(PipeRecord& pipe, std::uint8_t policy, std::int32_t value);

// The identifiers at the fixed positions of a device path (four code units
// each, from position 12 and 21), parsed as hexadecimal; positions beyond
// the path's end count as non-digits.
struct PathIdentifiers {
    std::uint16_t vendorId;
    std::uint16_t productId;
};
PathIdentifiers parsePathIdentifiers(const char16_t* path, std::size_t length);

}  // namespace vqr
