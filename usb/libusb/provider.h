// SPDX-License-Identifier: MIT
// The libusb provider's private view of the transport handles: one libusb
// context shared by every list and connection, the connection record behind
// a device handle, and the error values the provider reports. Only the
// files of this folder include libusb.h; everything above the transport
// sees opaque integers and slot indices.
//
// Threads: the context and its event-handling thread are created and ended
// on host threads (under the context's own lock); the event thread runs the
// bulk reads' completions (read_slots.cpp) and nothing else.
#pragma once

#include <libusb.h>

#include <array>
#include <cstdint>

#include "usb/transport.h"

namespace vqr::libusb {

// Each synchronous control transfer ends within this time, status stage
// included; the slowest vendor request answers in a few milliseconds.
inline constexpr unsigned CONTROL_TIMEOUT_MS = 1000;

// What a pipe's MAXIMUM_TRANSFER_SIZE reads back: the largest bulk read
// that usbfs takes in one piece without splitting it.
inline constexpr std::uint32_t MAXIMUM_TRANSFER_BYTES = 4u * 1024 * 1024;

inline constexpr int MAX_PIPES = 32;

struct Pipe {
    std::uint8_t type = 0;
    std::uint8_t address = 0;
    std::uint16_t maximumPacketSize = 0;
    std::uint8_t interval = 0;
    PipePolicyValues policies;
};

// One opened device: the libusb handle, whether interface 0 is claimed, and
// interface 0's pipes (alternate setting 0) as its descriptors give them.
struct Connection {
    libusb_device_handle* handle = nullptr;
    bool claimed = false;
    std::uint8_t speed = 0;
    std::uint8_t endpointCount = 0;
    Pipe pipes[MAX_PIPES];
};

// The device handle and the interface handle are both the connection's
// address: the interface is the claimed half of the same record.
inline Connection* connectionOf(std::uintptr_t handle) { return reinterpret_cast<Connection*>(handle); }
inline Pipe* pipeOf(Connection& c, std::uint8_t address) {
    for (int k = 0; k < c.endpointCount && k < MAX_PIPES; ++k)
        if (c.pipes[k].address == address) return &c.pipes[k];
    return nullptr;
}

// --- The shared context (context.cpp) ---------------------------------------

// Takes a reference on the context, creating it first when there is none.
// nullptr when libusb cannot be initialised. Host threads.
libusb_context* acquireContext();
// Drops a reference; the last one ends the context.
void releaseContext();

// Runs the event-handling thread while at least one interface is claimed:
// it completes the bulk reads. Host threads. False when the thread cannot
// be started.
bool startEventThread();
void stopEventThread();

// The transport's last-error value for a libusb error code.
std::uint32_t platformError(int libusbError);

}  // namespace vqr::libusb
