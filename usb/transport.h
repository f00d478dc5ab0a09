// SPDX-License-Identifier: MIT
// The transport boundary: every way in which the plug-in reaches the
// receiver. Each operation is a plain function with one definition per
// provider (usb/winusb/ on Windows, usb/libusb/ on Linux, sim/ for the
// simulated receiver); the artifact chooses its provider at link time.
//
// Handles are opaque: 0 (NO_HANDLE) is "none". Platform types never cross
// this boundary. Slots are the indices 0..SLOT_COUNT-1 of the read ring;
// the provider owns each slot's completion record.
//
// Threads: the slot read operations (slotQueueRead, slotPoll, slotWait,
// slotReset) are called only on the acquisition thread; slotCreate,
// slotClose and slotCancel on a host thread while no acquisition thread
// runs (or on that thread itself once its loop has ended, when it was told
// to end from inside the host's callback); slotWake on whichever thread
// tells the acquisition thread to end, at any time; everything else on
// host threads. A control transfer may run while bulk reads are queued on
// the same interface.
#pragma once

#include <cstdint>

#include "core/protocol.h"
#include "core/transport_types.h"

namespace vqr {

// Platform error values (the platform's own numbers) that the providers
// report. The plug-in tells apart INVALID_PARAMETER, INSUFFICIENT_BUFFER,
// NO_MORE_ITEMS and IO_PENDING; it keeps the others as they come.
inline constexpr std::uint32_t PLATFORM_ERROR_NONE = 0;
inline constexpr std::uint32_t PLATFORM_ERROR_INVALID_HANDLE = 6;
// What the platform reports for a read once its device has been unplugged.
inline constexpr std::uint32_t PLATFORM_ERROR_BAD_COMMAND = 22;
inline constexpr std::uint32_t PLATFORM_ERROR_GEN_FAILURE = 31;
inline constexpr std::uint32_t PLATFORM_ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t PLATFORM_ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t PLATFORM_ERROR_NO_MORE_ITEMS = 259;
inline constexpr std::uint32_t PLATFORM_ERROR_IO_INCOMPLETE = 996;
inline constexpr std::uint32_t PLATFORM_ERROR_IO_PENDING = 997;
// What the platform reports for a call on an unplugged device's interface.
inline constexpr std::uint32_t PLATFORM_ERROR_DEVICE_NOT_CONNECTED = 1167;
inline constexpr std::uint32_t PLATFORM_ERROR_INVALID_USER_BUFFER = 1784;

// The result of a call that also reports the thread's last-error value,
// read immediately after the call whatever it returned.
struct CallResult {
    bool ok;
    std::uint32_t lastError;
};

// USB pipe types as the platform reports them.
inline constexpr std::uint8_t PIPE_TYPE_CONTROL = 0;
inline constexpr std::uint8_t PIPE_TYPE_ISOCHRONOUS = 1;
inline constexpr std::uint8_t PIPE_TYPE_BULK = 2;
inline constexpr std::uint8_t PIPE_TYPE_INTERRUPT = 3;

struct PipeInformation {
    std::uint8_t pipeType;
    std::uint8_t pipeId;
    std::uint16_t maximumPacketSize;
    std::uint8_t interval;
};

// The interface detail record of listDetail: a 4-byte size field,
// little-endian, which the caller sets to DETAIL_RECORD_SIZE (the record's
// size on 64-bit Windows), then the NUL-terminated UTF-16LE device path
// from byte offset DETAIL_PATH_OFFSET.
inline constexpr std::uint32_t DETAIL_RECORD_SIZE = 8;
inline constexpr std::uint32_t DETAIL_PATH_OFFSET = 4;

namespace transport {

// --- Listing the present interfaces of a class ---------------------------

// Obtains the set of present devices with the interface class. NO_HANDLE on
// failure.
DeviceListHandle listOpen(const InterfaceClass& interfaceClass);

// Enumerates member memberIndex (from 0) of the set. Past the last member
// the call fails with PLATFORM_ERROR_NO_MORE_ITEMS.
CallResult listEnumerate(DeviceListHandle list, const InterfaceClass& interfaceClass,
                         std::uint32_t memberIndex);

// The interface detail of the member last enumerated. Asked with no buffer
// (detail == nullptr, detailSize 0) it fails with
// PLATFORM_ERROR_INSUFFICIENT_BUFFER and stores the required size in bytes
// in *requiredSize. Asked with a buffer whose size field holds
// DETAIL_RECORD_SIZE, it writes the device path and succeeds when
// detailSize suffices.
CallResult listDetail(DeviceListHandle list, std::uint32_t memberIndex, std::uint8_t* detail,
                      std::uint32_t detailSize, std::uint32_t* requiredSize);

// Releases the set.
void listClose(DeviceListHandle list);

// --- Opening and closing ---------------------------------------------------

// Opens a device path for overlapped transfers. NO_HANDLE on failure.
DeviceHandle deviceOpen(const char16_t* path);
void deviceClose(DeviceHandle device);

// The handle of the opened device's first interface. NO_HANDLE on failure.
UsbHandle usbInitialize(DeviceHandle device);
void usbFree(UsbHandle usb);

// --- Describing the interface --------------------------------------------

// The device speed byte (DEVICE_SPEED).
bool usbDeviceSpeed(UsbHandle usb, std::uint8_t* speed);
bool usbCurrentAlternateSetting(UsbHandle usb, std::uint8_t* alternateSetting);
// bNumEndpoints of the interface descriptor of that alternate setting.
bool usbEndpointCount(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t* endpointCount);
bool usbQueryPipe(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t pipeIndex,
                  PipeInformation* information);

// --- Pipe policies ---------------------------------------------------------

// Reads policy (1..9) of a pipe into value (valueLength bytes in, the length
// written out). A policy that does not apply to the pipe fails with
// PLATFORM_ERROR_INVALID_PARAMETER.
CallResult usbGetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy,
                            std::uint32_t* valueLength, void* value);
// True when the policy took effect.
bool usbSetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy,
                      std::uint32_t valueLength, const void* value);

// --- Control transfer ------------------------------------------------------

// Issues one control transfer and returns when it has ended, status stage
// included. setup is the 8-byte packet in wire order; buffer holds length
// bytes (sent for OUT, received at its start for IN). *transferred receives
// the number of data bytes moved. The caller sets it to 0 first.
bool usbControlTransfer(UsbHandle usb, const std::uint8_t setup[8], std::uint8_t* buffer,
                        std::uint32_t length, std::uint32_t* transferred);

// Discards what the platform holds for the pipe. True on success.
bool usbFlushPipe(UsbHandle usb, std::uint8_t pipeId);

// Clears a halt of the pipe (after a stall, babble or transaction error)
// and resets its data toggle, in the platform and on the device (a standard
// CLEAR_FEATURE(ENDPOINT_HALT) request). No read may be outstanding on the
// pipe. True on success.
bool usbResetPipe(UsbHandle usb, std::uint8_t pipeId);

// --- Read slots --------------------------------------------------------------

// Creates slot's completion record (on Windows a manual-reset event,
// initially not signalled). False when it cannot be created. Also undoes
// an earlier slotWake: waits end at a wake again only once it comes anew.
bool slotCreate(int slot);
// Closes slot's completion record. No read may be outstanding on it.
void slotClose(int slot);

// Queues a bulk read of length bytes from pipeId into buffer with slot's
// record. Returns at once with the last-error value read right after the
// call: PLATFORM_ERROR_IO_PENDING when the read is queued and outstanding.
std::uint32_t slotQueueRead(UsbHandle usb, std::uint8_t pipeId, int slot, std::uint8_t* buffer,
                            std::uint32_t length);

// Asks without waiting whether slot's read has completed. True exactly when
// it has, with the number of bytes it transferred in *transferred.
bool slotPoll(UsbHandle usb, int slot, std::uint32_t* transferred);

// Waits at most timeoutMs milliseconds for slot's read to complete, and
// returns as soon as it has, or as soon as slotWake has been called: true
// exactly when slotPoll would now report the read complete (at once when it
// already was), false otherwise. A read that has ended without completing
// (failed or cancelled), a slot with no read outstanding or no record, and
// a handle that is not open never complete: only a wake or the time ends
// the wait then, so that a caller which stays at such a slot waits there
// rather than spinning. The acquisition thread.
bool slotWait(UsbHandle usb, int slot, std::uint32_t timeoutMs);

// Ends the slotWait in progress at once, and every later one as it begins,
// until a record is created again (slotCreate): a wake that comes just
// before a wait begins still ends it. Reads are not touched: one that
// completes afterwards is still reported. The thread that clears
// acquisitionRunning calls it right after, so that the acquisition thread
// sees the close without waiting out its bound; that may be the
// acquisition thread itself (a close from inside the host's callback), and
// a host's close may then wake while that thread closes the records: the
// provider orders the two. A wake while no record exists need not last (no
// wait runs then). Reports nothing: should the platform fail to wake, the
// wait ends at its time.
void slotWake();

// After a completed read: makes the record non-signalled and clears its
// other fields, ready for the next read.
void slotReset(int slot);

// Cancels slot's read if it is still outstanding and waits until it has
// ended (completed or cancelled). Does nothing for a slot with no read
// outstanding.
void slotCancel(UsbHandle usb, std::uint8_t pipeId, int slot);

}  // namespace transport
}  // namespace vqr
