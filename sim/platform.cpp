// SPDX-License-Identifier: MIT
// Listing, opening, describing and pipe policies as SetupAPI and WinUSB
// answer them, plus the control pipe and the flush.
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "core/text.h"
#include "sim/provider.h"
#include "sim/receiver.h"
#include "sim/world.h"

namespace vqr::sim::detail {

namespace {

using Kind = PlatformFault::Kind;

// Formats the class as a braced identifier in lower case, because listOpen compares it with paths
// already lowered. The text has 32 digits, 4 dashes and 2 braces, 38 characters, so with its
// terminator it takes 39 of the 40 bytes. A longer format would be cut short by snprintf and match
// no path.
std::u16string classText(const InterfaceClass& c) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned>(c.data1), static_cast<unsigned>(c.data2), static_cast<unsigned>(c.data3),
                  c.data4[0], c.data4[1], c.data4[2], c.data4[3], c.data4[4], c.data4[5], c.data4[6], c.data4[7]);
    return std::u16string(text, text + std::strlen(text));
}

bool sameClass(const InterfaceClass& a, const InterfaceClass& b) {
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 && std::memcmp(a.data4, b.data4, 8) == 0;
}

}  // namespace

// Takes a snapshot: the indices of the devices present now whose path ends in the class text,
// whatever its case. A device removed later keeps its place in the list, so member indices stay
// stable until listClose. When nothing matches, the caller still gets a real handle, and
// enumeration ends at index 0.
DeviceListHandle listOpen(const InterfaceClass& interfaceClass) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (platformFaultFires(w, Kind::ListOpen)) return NO_HANDLE;
    ListState list{interfaceClass, {}};
    const std::u16string wanted = classText(interfaceClass);
    for (std::size_t k = 0; k < w.devices.size(); ++k)
        if (!w.devices[k].removed && asciiLower(w.devices[k].config.path).ends_with(wanted))
            list.members.push_back(static_cast<int>(k));
    const std::uintptr_t handle = newHandle(w, HandleKind::List);
    w.lists.emplace(handle, std::move(list));
    ++w.counters.listsOpened;
    return handle;
}

// Meant to be called with memberIndex 0, 1, 2 and so on until it reports no more items. With two
// members, 0 and 1 succeed and 2 ends the loop. It returns no data; listDetail takes the same
// index to fetch the path.
CallResult listEnumerate(DeviceListHandle list, const InterfaceClass& interfaceClass, std::uint32_t memberIndex) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    const auto it = w.lists.find(list);
    if (it == w.lists.end()) {
        ++w.counters.unknownHandleCalls;
        return {false, PLATFORM_ERROR_INVALID_HANDLE};
    }
    // A class other than the one the list was opened with looks like an empty list, not like a bad
    // handle.
    if (!sameClass(it->second.interfaceClass, interfaceClass)) return {false, PLATFORM_ERROR_NO_MORE_ITEMS};
    // Asked before the range check, so a fault can also strike at the index just past the last
    // member.
    if (platformFaultFires(w, Kind::Enumerate, memberIndex)) return {false, PLATFORM_ERROR_GEN_FAILURE};
    if (memberIndex >= it->second.members.size()) return {false, PLATFORM_ERROR_NO_MORE_ITEMS};
    return {true, PLATFORM_ERROR_NONE};
}

// Works in two calls. The first passes a null buffer of size 0 and gets the needed size along with
// the insufficient-buffer error, which is the expected answer there. The second passes a buffer of
// that size with the record size already stored in its first four bytes, and gets the path.
CallResult listDetail(DeviceListHandle list, std::uint32_t memberIndex, std::uint8_t* detail, std::uint32_t detailSize,
                      std::uint32_t* requiredSize) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    const auto it = w.lists.find(list);
    if (it == w.lists.end()) {
        ++w.counters.unknownHandleCalls;
        return {false, PLATFORM_ERROR_INVALID_HANDLE};
    }
    if (memberIndex >= it->second.members.size()) return {false, PLATFORM_ERROR_NO_MORE_ITEMS};
    if (platformFaultFires(w, Kind::Detail, memberIndex)) return {false, PLATFORM_ERROR_GEN_FAILURE};
    const std::u16string& path = w.devices[static_cast<std::size_t>(it->second.members[memberIndex])].config.path;
    // Counted in bytes: two for each UTF-16 unit and two for the terminator. A path of 10 units
    // needs the offset plus 22.
    const std::uint32_t required = DETAIL_PATH_OFFSET + 2 * static_cast<std::uint32_t>(path.size() + 1);
    if (detail == nullptr) {
        if (detailSize != 0) return {false, PLATFORM_ERROR_INVALID_USER_BUFFER};
        if (requiredSize != nullptr) *requiredSize = required;
        return {false, PLATFORM_ERROR_INSUFFICIENT_BUFFER};
    }
    if (detailSize < DETAIL_PATH_OFFSET) return {false, PLATFORM_ERROR_INVALID_USER_BUFFER};
    if (loadLittleEndian32(detail) != DETAIL_RECORD_SIZE) return {false, PLATFORM_ERROR_INVALID_USER_BUFFER};
    // Set before the size test, so a caller whose buffer is too small still learns what to
    // allocate.
    if (requiredSize != nullptr) *requiredSize = required;
    if (detailSize < required) return {false, PLATFORM_ERROR_INSUFFICIENT_BUFFER};
    // The loop runs one step past the last character to write the terminator, which the required
    // size has already counted.
    for (std::size_t k = 0; k <= path.size(); ++k)
        storeLittleEndian16(k < path.size() ? path[k] : u'\0', detail + DETAIL_PATH_OFFSET + 2 * k);
    return {true, PLATFORM_ERROR_NONE};
}

// Erasing is also the lookup, so closing the same handle twice counts the second call as one with
// an unknown handle.
void listClose(DeviceListHandle list) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (w.lists.erase(list) == 0) {
        ++w.counters.unknownHandleCalls;
        return;
    }
    ++w.counters.listsClosed;
}

// The path is compared without regard to ASCII case, and the first device that matches decides the
// result: if it cannot be opened, no later device is tried. A null path returns before anything is
// recorded.
DeviceHandle deviceOpen(const char16_t* path) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (path == nullptr) return NO_HANDLE;
    const std::u16string wanted = asciiLower(std::u16string(path));
    for (std::size_t k = 0; k < w.devices.size(); ++k) {
        if (asciiLower(w.devices[k].config.path) != wanted) continue;
        const Device& d = w.devices[k];
        const bool ok = d.config.openable && !d.config.heldElsewhere && !d.removed;
        // Recorded before the refusal returns, so failed attempts are recorded too.
        recordHandle(w, "deviceOpen", static_cast<int>(k), ok);
        if (!ok) return NO_HANDLE;
        const std::uintptr_t handle = newHandle(w, HandleKind::Device);
        w.deviceHandles.emplace(handle, static_cast<int>(k));
        ++w.counters.devicesOpened;
        return handle;
    }
    // No device has this path, so the record carries -1 instead of an index.
    recordHandle(w, "deviceOpen", -1, false);
    return NO_HANDLE;
}

void deviceClose(DeviceHandle device) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    const auto it = w.deviceHandles.find(device);
    if (it == w.deviceHandles.end()) {
        ++w.counters.unknownHandleCalls;
        return;
    }
    // The record needs the device index from the map entry, so it must come before the erase.
    recordHandle(w, "deviceClose", it->second, true);
    w.deviceHandles.erase(it);
    ++w.counters.devicesClosed;
}

// Builds a second handle on top of an open device handle. The new entry keeps both the device
// index and the handle it came from. Refusals for a known device are recorded; an unknown handle
// is only counted.
UsbHandle usbInitialize(DeviceHandle device) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    const auto it = w.deviceHandles.find(device);
    if (it == w.deviceHandles.end()) {
        ++w.counters.unknownHandleCalls;
        return NO_HANDLE;
    }
    const int index = it->second;
    const bool ok = w.devices[static_cast<std::size_t>(index)].config.initialisable;
    recordHandle(w, "usbInitialize", index, ok);
    if (!ok) return NO_HANDLE;
    const std::uintptr_t handle = newHandle(w, HandleKind::Usb);
    w.usbHandles.emplace(handle, UsbHandleState{index, device});
    ++w.counters.interfacesInitialised;
    return handle;
}

void usbFree(UsbHandle usb) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    const auto it = w.usbHandles.find(usb);
    if (it == w.usbHandles.end()) {
        ++w.counters.unknownHandleCalls;
        return;
    }
    // Freeing the interface aborts what is still queued on its pipes.
    cancelReadsOf(w, usb);
    // The entry is still read here, so the erase has to come last.
    recordHandle(w, "usbFree", it->second.device, true);
    w.usbHandles.erase(it);
    ++w.counters.interfacesFreed;
}

bool usbDeviceSpeed(UsbHandle usb, std::uint8_t* speed) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    Device* d = presentDeviceOfUsb(w, usb);
    // The fault is asked for last, so a call already refused for a missing device or a null
    // pointer never reaches it. The queries below keep the same order.
    if (d == nullptr || speed == nullptr || platformFaultFires(w, Kind::DeviceSpeed)) return false;
    *speed = d->config.speed;
    return true;
}

// Setting 0 is the only one simulated; usbEndpointCount and usbQueryPipe refuse any other.
bool usbCurrentAlternateSetting(UsbHandle usb, std::uint8_t* alternateSetting) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    if (presentDeviceOfUsb(w, usb) == nullptr || alternateSetting == nullptr || platformFaultFires(w, Kind::AlternateSetting))
        return false;
    *alternateSetting = 0;
    return true;
}

bool usbEndpointCount(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t* endpointCount) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    Device* d = presentDeviceOfUsb(w, usb);
    if (d == nullptr || endpointCount == nullptr || alternateSetting != 0 ||
        platformFaultFires(w, Kind::InterfaceQuery))
        return false;
    *endpointCount = static_cast<std::uint8_t>(d->pipes.size());
    return true;
}

// pipeIndex is a position counted from zero, unlike the pipeId that other calls look up with
// findPipe. With three pipes, 0 to 2 answer and 3 fails.
bool usbQueryPipe(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t pipeIndex, PipeInformation* information) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    Device* d = presentDeviceOfUsb(w, usb);
    if (d == nullptr || information == nullptr || alternateSetting != 0 || pipeIndex >= d->pipes.size() ||
        platformFaultFires(w, Kind::PipeQuery, pipeIndex))
        return false;
    const EndpointConfig& e = d->pipes[pipeIndex].endpoint;
    *information = PipeInformation{e.type, e.address, e.maximumPacketSize, e.interval};
    return true;
}

CallResult usbGetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t* valueLength,
                            void* value) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    // Looks the device up without requiring it to be present, so that an unknown handle and a
    // removed device can get different error codes.
    Device* d = deviceOfUsb(w, usb);
    if (d == nullptr) return {false, PLATFORM_ERROR_INVALID_HANDLE};
    if (d->removed) return {false, PLATFORM_ERROR_DEVICE_NOT_CONNECTED};
    PipeState* pipe = findPipe(*d, pipeId);
    // The null tests must stay ahead of policyReadable, because its last argument dereferences
    // valueLength.
    if (valueLength == nullptr || value == nullptr || pipe == nullptr || !policyReadable(policy, pipeId, *valueLength))
        return {false, PLATFORM_ERROR_INVALID_PARAMETER};
    if (platformFaultFires(w, Kind::PolicyGet, policy)) return {false, PLATFORM_ERROR_GEN_FAILURE};
    pipe->policies.copyOut(policy, value);
    return {true, PLATFORM_ERROR_NONE};
}

bool usbSetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t valueLength,
                      const void* value) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    Device* d = presentDeviceOfUsb(w, usb);
    if (d == nullptr) return false;
    PipeState* pipe = findPipe(*d, pipeId);
    if (value == nullptr || pipe == nullptr || !policySettable(policy, pipeId, valueLength)) return false;
    if (platformFaultFires(w, Kind::PolicySet, policy)) return false;
    // copyIn is not given the length, so policySettable above has to accept it first.
    pipe->policies.copyIn(policy, value);
    return true;
}

bool usbControlTransfer(UsbHandle usb, const std::uint8_t setup[8], std::uint8_t* buffer, std::uint32_t length,
                        std::uint32_t* transferred) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    int index = -1;
    // The lookup also fills index, which controlTransfer needs; the -1 never gets past this test.
    if (presentDeviceOfUsb(w, usb, &index) == nullptr || setup == nullptr || transferred == nullptr) return false;
    // The transferred count is handed back even when the outcome is a failure.
    const ControlOutcome outcome = controlTransfer(w, index, setup, buffer, length, Clock::now());
    *transferred = outcome.transferred;
    // It may have started, stopped or rebanded the stream.
    readWaiters().notify_all();
    return outcome.ok;
}

// Besides answering the flush, this completes the start of a stream: a start leaves awaitingFlush
// set, and the next successful flush of an IN pipe sets the stream going. An injected fault
// returns before that, so the flag stays set and a later flush can still do it.
bool usbFlushPipe(UsbHandle usb, std::uint8_t pipeId) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    int index = -1;
    Device* d = presentDeviceOfUsb(w, usb, &index);
    if (d == nullptr || findPipe(*d, pipeId) == nullptr) return false;
    if (platformFaultFires(w, Kind::Flush)) {
        recordFlush(w, index, pipeId, false);
        return false;
    }
    Receiver& r = d->receiver;
    // The flag is cleared on first use, so further flushes do not begin the stream again.
    if (isInPipe(pipeId) && r.awaitingFlush) {
        // The flush that follows REQ_START: the stream begins here.
        r.awaitingFlush = false;
        // A stream that is no longer running is not begun, though the flag is used up. The band is
        // read now, so a change made since the start request counts.
        if (r.stream.running()) r.stream.begin(r.bandA, Clock::now());
        readWaiters().notify_all();
    }
    recordFlush(w, index, pipeId, true);
    return true;
}

bool usbResetPipe(UsbHandle usb, std::uint8_t pipeId) {
    std::lock_guard<std::mutex> lock(worldMutex());
    World& w = world();
    int index = -1;
    Device* d = presentDeviceOfUsb(w, usb, &index);
    PipeState* pipe = d != nullptr ? findPipe(*d, pipeId) : nullptr;
    // A null pipe covers both a missing device and an unknown pipe, so index is valid below.
    if (pipe == nullptr) return false;
    // The platform clears its own halt and sends the device the standard
    // request that clears the endpoint's: CLEAR_FEATURE(ENDPOINT_HALT) to
    // the endpoint, no data stage.
    const std::uint8_t setup[8] = {0x02, 0x01, 0x00, 0x00, pipeId, 0x00, 0x00, 0x00};
    pipe->halted = false;
    // The request is only recorded, as a success with no data, and does not pass through
    // controlTransfer. For pipe 0x81 the setup bytes are 02 01 00 00 81 00 00 00.
    recordControl(w, index, setup, nullptr, 0, true, 0);
    return true;
}

}  // namespace vqr::sim::detail
