// SPDX-License-Identifier: MIT
// The receiver's vendor control protocol: the setup packet, the one
// operation that issues a request, the request catalogue, and the generic
// non-volatile memory transfers.
#pragma once

#include <cstdint>

#include "core/protocol.h"
#include "usb/transport.h"

namespace vqr {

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

// The same on a handle that the caller holds open itself (the probe's own
// short connection): no connection lock, nothing of the receiver state.
RequestResult vendorRequestOn(UsbHandle usb, const SetupPacket& setup, std::uint8_t* buffer);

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
