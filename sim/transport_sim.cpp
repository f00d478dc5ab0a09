// SPDX-License-Identifier: MIT
// The transport boundary's simulated provider: every operation goes to the
// simulated world (sim/provider.h). The world reads its scenario from the
// environment the first time a plug-in reaches for a device.
#include "sim/provider.h"
#include "usb/transport.h"

namespace vqr::transport {

namespace sim = vqr::sim::detail;

// Passes each transport call to the simulation with its arguments and result unchanged, and keeps
// no state of its own. Opening a list and opening a device are the two calls that first make sure
// the scenario is configured. Neither needs an earlier handle, so either can be a caller's first
// contact with the simulation. The USB calls work on the handle that usbInitialize() returns for
// an opened device.
DeviceListHandle listOpen(const InterfaceClass& interfaceClass) {
    sim::ensureConfigured();
    return sim::listOpen(interfaceClass);
}

CallResult listEnumerate(DeviceListHandle list, const InterfaceClass& interfaceClass, std::uint32_t memberIndex) {
    return sim::listEnumerate(list, interfaceClass, memberIndex);
}

CallResult listDetail(DeviceListHandle list, std::uint32_t memberIndex, std::uint8_t* detail, std::uint32_t detailSize,
                      std::uint32_t* requiredSize) {
    return sim::listDetail(list, memberIndex, detail, detailSize, requiredSize);
}

void listClose(DeviceListHandle list) { sim::listClose(list); }

DeviceHandle deviceOpen(const char16_t* path) {
    // A caller that already knows a path can come here without opening a list, so the scenario has
    // to be in place before the path is looked up.
    sim::ensureConfigured();
    return sim::deviceOpen(path);
}

void deviceClose(DeviceHandle device) { sim::deviceClose(device); }

// The result is a separate handle with its own release call, usbFree(), beside deviceClose() for
// the device handle.
UsbHandle usbInitialize(DeviceHandle device) { return sim::usbInitialize(device); }

void usbFree(UsbHandle usb) { sim::usbFree(usb); }

bool usbDeviceSpeed(UsbHandle usb, std::uint8_t* speed) { return sim::usbDeviceSpeed(usb, speed); }

bool usbCurrentAlternateSetting(UsbHandle usb, std::uint8_t* alternateSetting) {
    return sim::usbCurrentAlternateSetting(usb, alternateSetting);
}

bool usbEndpointCount(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t* endpointCount) {
    return sim::usbEndpointCount(usb, alternateSetting, endpointCount);
}

bool usbQueryPipe(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t pipeIndex, PipeInformation* information) {
    return sim::usbQueryPipe(usb, alternateSetting, pipeIndex, information);
}

CallResult usbGetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t* valueLength,
                            void* value) {
    return sim::usbGetPipePolicy(usb, pipeId, policy, valueLength, value);
}

bool usbSetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t valueLength,
                      const void* value) {
    return sim::usbSetPipePolicy(usb, pipeId, policy, valueLength, value);
}

// The bound on setup is not enforced, because an array parameter is a pointer in C++. The caller
// must supply all eight bytes.
bool usbControlTransfer(UsbHandle usb, const std::uint8_t setup[8], std::uint8_t* buffer, std::uint32_t length,
                        std::uint32_t* transferred) {
    return sim::usbControlTransfer(usb, setup, buffer, length, transferred);
}

bool usbFlushPipe(UsbHandle usb, std::uint8_t pipeId) { return sim::usbFlushPipe(usb, pipeId); }
bool usbResetPipe(UsbHandle usb, std::uint8_t pipeId) { return sim::usbResetPipe(usb, pipeId); }

// Slots are named by a plain number that the caller chooses, and the number is not range-checked
// at this level.
bool slotCreate(int slot) { return sim::slotCreate(slot); }

void slotClose(int slot) { sim::slotClose(slot); }

// The buffer pointer is handed on without a copy at this level.
std::uint32_t slotQueueRead(UsbHandle usb, std::uint8_t pipeId, int slot, std::uint8_t* buffer, std::uint32_t length) {
    return sim::slotQueueRead(usb, pipeId, slot, buffer, length);
}

bool slotPoll(UsbHandle usb, int slot, std::uint32_t* transferred) { return sim::slotPoll(usb, slot, transferred); }

bool slotWait(UsbHandle usb, int slot, std::uint32_t timeoutMs) { return sim::slotWait(usb, slot, timeoutMs); }

// Takes neither slot nor handle, so a caller cannot direct it at one particular wait.
void slotWake() { sim::slotWake(); }

void slotReset(int slot) { sim::slotReset(slot); }

void slotCancel(UsbHandle usb, std::uint8_t pipeId, int slot) { sim::slotCancel(usb, pipeId, slot); }

}  // namespace vqr::transport
