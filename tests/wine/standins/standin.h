// SPDX-License-Identifier: MIT
// Inside the stand-in winusb.dll: the simulated receiver's world behind the
// WinUSB and SetupAPI calls of the unchanged product DLL. Each platform call
// is adapted to the simulated transport provider (vqr::transport, as the
// simulated plug-in libraries use it), so the product meets the very same
// receiver model and writes the same log.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winusb.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "usb/transport.h"

namespace vqr::standin {

// NTSTATUS values that an overlapped record's Internal field carries.
inline constexpr ULONG_PTR NT_STATUS_SUCCESS = 0x00000000;
inline constexpr ULONG_PTR NT_STATUS_PENDING = 0x00000103;
inline constexpr ULONG_PTR NT_STATUS_UNSUCCESSFUL = 0xC0000001;
inline constexpr ULONG_PTR NT_STATUS_CANCELLED = 0xC0000120;
inline constexpr ULONG_PTR NT_STATUS_DEVICE_NOT_CONNECTED = 0xC000009D;

// One initialised interface: the real file handle the product opened, and
// the simulated device and interface it stands for. The handle the product
// holds is a pointer to this record, as WinUSB's is to its own: opaque, and
// dangling once the interface is freed. A freed record is poisoned and kept,
// never reused, so that a later use of its handle is detected instead of
// reading whatever took its memory.
struct Interface {
    std::uint64_t tag;
    HANDLE file;
    DeviceHandle device;
    UsbHandle usb;
    std::atomic<int> callsInFlight{0};  // export calls now using the handle
};

inline constexpr std::uint64_t INTERFACE_LIVE = 0x4c49564549464143ull;
inline constexpr std::uint64_t INTERFACE_FREED = 0xdeadf4eedeadf4eeull;

// One export call's use of an interface handle, from its check to its
// return. A handle that is not a live interface (none, freed, or no
// interface at all) gives none, with the last error ERROR_INVALID_HANDLE;
// a freed one is counted as a use after free.
class InterfaceUse {
public:
    explicit InterfaceUse(WINUSB_INTERFACE_HANDLE handle);
    ~InterfaceUse();
    InterfaceUse(const InterfaceUse&) = delete;
    InterfaceUse& operator=(const InterfaceUse&) = delete;
    Interface* get() const { return owner_; }

private:
    Interface* owner_ = nullptr;
};

// Uses of an interface handle after (or while) it was freed: a crash or
// heap corruption on Windows. Reported with the world's unknown-handle calls.
int freedHandleUses();
void countFreedHandleUse();

// Paths that the device listing handed out; WinUsb_Initialize finds the
// simulated device of a file handle among them.
void rememberListedPath(const std::u16string& path);
std::optional<std::u16string> listedPathOfFile(HANDLE file);

// Ends every read still in flight on the interface and forgets its slots;
// called when the interface is freed.
void releaseInterfaceReads(Interface* owner);

}  // namespace vqr::standin

// What the stand-in setupapi.dll forwards to: the listing lives here, beside
// the one simulated world of the process.
extern "C" {
void* WINAPI VqrStandIn_GetClassDevs(const GUID* classGuid, DWORD flags);
BOOL WINAPI VqrStandIn_EnumDeviceInterfaces(void* set, const GUID* classGuid, DWORD memberIndex,
                                            void* interfaceData);
BOOL WINAPI VqrStandIn_GetDeviceInterfaceDetail(void* set, void* interfaceData, void* detail, DWORD detailSize,
                                                DWORD* requiredSize);
BOOL WINAPI VqrStandIn_DestroyDeviceInfoList(void* set);
}
