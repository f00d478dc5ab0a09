// SPDX-License-Identifier: MIT
#include "usb/vendor_request.h"

#include <cstring>

#include "core/byte_order.h"
#include "core/receiver_state.h"
#include "core/status.h"
#include "usb/connection_lock.h"
#include "usb/scratch.h"
#include "usb/transport.h"

namespace vqr {

// Builds control requests, issues them to the receiver, and layers an echo check and non-volatile
// memory transfers on top. A SetupPacket from inRequest or outRequest goes to vendorRequest, which
// serialises it and runs the transfer while holding a ConnectionUse; the callers then judge the
// RequestResult. Both memory transfers release their scratch buffer before they look at that
// result, so success and failure share one release.
void SetupPacket::toBytes(std::uint8_t out[8]) const {
    out[0] = requestType;
    out[1] = request;
    storeLittleEndian16(value, out + 2);
    storeLittleEndian16(index, out + 4);
    storeLittleEndian16(length, out + 6);
}

SetupPacket inRequest(std::uint8_t request, std::uint16_t value, std::uint16_t length) {
    return SetupPacket{REQUEST_TYPE_IN, request, value, 0, length};
}

SetupPacket outRequest(std::uint8_t request, std::uint16_t value, std::uint16_t length) {
    return SetupPacket{REQUEST_TYPE_OUT, request, value, 0, length};
}

RequestResult vendorRequest(const SetupPacket& setup, std::uint8_t* buffer) {
    // Held until the transfer has returned, so that a close cannot free the
    // handle under it.
    const ConnectionUse use;
    return vendorRequestOn(use.usb(), setup, buffer);
}

RequestResult vendorRequestOn(UsbHandle usb, const SetupPacket& setup, std::uint8_t* buffer) {
    if (usb == NO_HANDLE) return RequestResult{false, 0, 0};
    std::uint8_t packet[8];
    setup.toBytes(packet);
    std::uint32_t transferred = 0;
    const bool ok = transport::usbControlTransfer(usb, packet, buffer, setup.length, &transferred);
    return RequestResult{ok, static_cast<std::uint8_t>(transferred & 0xFF), transferred};
}

bool echoRequest(std::uint8_t request, std::uint16_t value, std::uint8_t* reply) {
    std::uint8_t byte = 0;
    const RequestResult r = vendorRequest(inRequest(request, value, 1), &byte);
    // Stored even when the request failed, so the caller then gets 0 unless a byte arrived.
    if (reply != nullptr) *reply = byte;
    return r.ok && byte == request;
}

EepromResult writeEeprom(std::uint16_t address, const std::uint8_t* source, std::uint16_t length) {
    std::uint8_t* scratch = allocateScratch(length);
    if (scratch == nullptr) return EepromResult{false, 0, false};
    // The transfer takes a non-const buffer, so the caller's const source is copied first.
    std::memcpy(scratch, source, length);
    const RequestResult r = vendorRequest(outRequest(REQ_EEPROM, address, length), scratch);
    releaseScratch(scratch);
    if (!r.ok) {
        // Also reached when no connection is open, since vendorRequest reports that as a failure
        // too.
        state.statusCode = STATUS_EEPROM_ERROR;
        return EepromResult{false, 0, true};
    }
    return EepromResult{true, r.count, true};
}

EepromResult readEeprom(std::uint16_t address, std::uint16_t length, std::uint8_t* destination) {
    std::uint8_t* scratch = allocateScratch(length);
    if (scratch == nullptr) return EepromResult{false, 0, false};
    // Bytes that a short transfer does not deliver read as zero.
    std::memset(scratch, 0, length);
    const RequestResult r = vendorRequest(inRequest(REQ_EEPROM, address, length), scratch);
    // Copies all length bytes even after a short transfer: if 10 of 16 arrive, the last 6 are zero
    // and count is 10.
    if (r.ok) std::memcpy(destination, scratch, length);
    releaseScratch(scratch);
    if (!r.ok) {
        state.statusCode = STATUS_EEPROM_ERROR;
        return EepromResult{false, 0, true};
    }
    return EepromResult{true, r.count, true};
}

}  // namespace vqr
