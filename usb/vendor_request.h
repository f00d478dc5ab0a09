// The receiver's vendor control protocol: the setup packet, the one
// operation that issues a request, the request catalogue, and the generic
// non-volatile memory transfers.
#pragma once

#include <cstdint>

namespace vqr {

// Request codes (bRequest).
inline constexpr std::uint8_t REQ_EEPROM = 0xA2;
inline constexpr std::uint8_t REQ_FPGA_BEGIN = 0xE3;
inline constexpr std::uint8_t REQ_FPGA_DATA = 0xE4;
inline constexpr std::uint8_t REQ_FPGA_DONE = 0xE5;
inline constexpr std::uint8_t REQ_FPGA_END = 0xE8;
inline constexpr std::uint8_t REQ_STOP = 0xE9;
inline constexpr std::uint8_t REQ_CONTROL_BYTE = 0xEA;
inline constexpr std::uint8_t REQ_STATUS = 0xEC;
inline constexpr std::uint8_t REQ_REGISTER_WRITE = 0xF2;
inline constexpr std::uint8_t REQ_START = 0xF8;
inline constexpr std::uint8_t REQ_VERSION = 0xFF;

// bmRequestType: vendor request to the device.
inline constexpr std::uint8_t REQUEST_TYPE_IN = 0xC0;
inline constexpr std::uint8_t REQUEST_TYPE_OUT = 0x40;

struct SetupPacket {
    std::uint8_t requestType;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    std::uint16_t length;

    // The 8 bytes in wire order, multi-byte fields least significant first.
    void toBytes(std::uint8_t out[8]) const;
};

// A vendor IN request (device to host) with wIndex 0.
SetupPacket inRequest(std::uint8_t request, std::uint16_t value, std::uint16_t length);
// A vendor OUT request (host to device) with wIndex 0.
SetupPacket outRequest(std::uint8_t request, std::uint16_t value, std::uint16_t length);

struct RequestResult {
    bool ok;
    std::uint8_t count;   // low 8 bits of the transferred count
    std::uint32_t fullCount;  // the platform's full 32-bit count
};

// Issues one request synchronously on the calling thread through usbHandle.
// With no connection open nothing is sent: failure with count 0. Records no
// status code: each caller records its own.
RequestResult vendorRequest(const SetupPacket& setup, std::uint8_t* buffer);

// Sends a one-byte IN request whose reply must echo the request code; the
// reply byte is cleared first. True when the transfer succeeded and the echo
// is right. *reply (if given) receives the byte.
bool echoRequest(std::uint8_t request, std::uint16_t value, std::uint8_t* reply = nullptr);

struct EepromResult {
    bool ok;
    std::uint8_t count;
    bool allocated;  // false when the scratch buffer could not be had (nothing sent)
};

// Non-volatile memory transfers through a heap scratch buffer of exactly
// `length` bytes. On a failed transfer they record STATUS_EEPROM_ERROR; when
// the scratch buffer cannot be had nothing is sent and nothing is recorded.
// readEeprom leaves destination untouched unless the transfer succeeded.
EepromResult writeEeprom(std::uint16_t address, const std::uint8_t* source, std::uint16_t length);
EepromResult readEeprom(std::uint16_t address, std::uint16_t length, std::uint8_t* destination);

}  // namespace vqr
