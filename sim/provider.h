// SPDX-License-Identifier: MIT
// The simulated platform: what SetupAPI, the device handles, WinUSB and
// the overlapped bulk reads answer in the simulated world. Each function
// takes the world's lock itself; sim/transport_sim.cpp maps the transport
// boundary onto them one to one.
#pragma once

#include <cstdint>

#include "usb/transport.h"

namespace vqr::sim::detail {

// Reads the environment once per process, unless a test has already set
// the world up with sim::reset().
void ensureConfigured();

DeviceListHandle listOpen(const InterfaceClass& interfaceClass);
CallResult listEnumerate(DeviceListHandle list, const InterfaceClass& interfaceClass, std::uint32_t memberIndex);
CallResult listDetail(DeviceListHandle list, std::uint32_t memberIndex, std::uint8_t* detail, std::uint32_t detailSize,
                      std::uint32_t* requiredSize);
void listClose(DeviceListHandle list);

DeviceHandle deviceOpen(const char16_t* path);
void deviceClose(DeviceHandle device);
UsbHandle usbInitialize(DeviceHandle device);
void usbFree(UsbHandle usb);

bool usbDeviceSpeed(UsbHandle usb, std::uint8_t* speed);
bool usbCurrentAlternateSetting(UsbHandle usb, std::uint8_t* alternateSetting);
bool usbEndpointCount(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t* endpointCount);
bool usbQueryPipe(UsbHandle usb, std::uint8_t alternateSetting, std::uint8_t pipeIndex, PipeInformation* information);

CallResult usbGetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t* valueLength,
                            void* value);
bool usbSetPipePolicy(UsbHandle usb, std::uint8_t pipeId, std::uint32_t policy, std::uint32_t valueLength,
                      const void* value);

bool usbControlTransfer(UsbHandle usb, const std::uint8_t setup[8], std::uint8_t* buffer, std::uint32_t length,
                        std::uint32_t* transferred);
bool usbFlushPipe(UsbHandle usb, std::uint8_t pipeId);
bool usbResetPipe(UsbHandle usb, std::uint8_t pipeId);

bool slotCreate(int slot);
void slotClose(int slot);
std::uint32_t slotQueueRead(UsbHandle usb, std::uint8_t pipeId, int slot, std::uint8_t* buffer, std::uint32_t length);
bool slotPoll(UsbHandle usb, int slot, std::uint32_t* transferred);
bool slotWait(UsbHandle usb, int slot, std::uint32_t timeoutMs);
void slotWake();
void slotReset(int slot);
void slotCancel(UsbHandle usb, std::uint8_t pipeId, int slot);

}  // namespace vqr::sim::detail
