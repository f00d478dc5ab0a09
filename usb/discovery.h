// SPDX-License-Identifier: MIT
// Finding the receiver among the present WinUSB interfaces, preparing its
// pipes, and releasing the connection again.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/pipe_record.h"
#include "core/protocol.h"
#include "usb/transport.h"

namespace vqr {

// Finds, opens and prepares the receiver. Returns OPEN_OK with the
// connection open, OPEN_NOT_FOUND or OPEN_FAILED with nothing left open;
// the result is also stored in openResult. Called only while no connection
// is open.
std::int32_t discoverDevice();

// Reads the 32 identity bytes of the receiver that discoverDevice would
// open, without keeping a connection: the same search, the device opened
// and initialised, the identity read, both handles closed again. No FPGA
// download, no pipe policy, no bulk read, and no field of the receiver
// state written. OPEN_OK with the bytes (zeros when the read failed),
// OPEN_NOT_FOUND or OPEN_FAILED. Called only while no connection is open
// (under the plug-in's lifecycle lock).
std::int32_t probeIdentity(std::uint8_t identity[NV_IDENTITY_LENGTH]);

// Frees the identity block and closes both handles, at most once per
// connection, also when two threads call it at once.
void releaseConnection();

// Sets vendorId and productId and copies the 32 identity bytes into the
// identity block, allocating one when none is held: what discovery records
// of the receiver it opened, and what command 10 replaces. False when no
// block could be allocated (the identifiers are set all the same).
// Serialised with itself and with the release (lockIdentity), so it may be
// called on any thread at any time.
bool storeIdentity(std::uint16_t vendorId, std::uint16_t productId, const std::uint8_t* identity);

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
