// SPDX-License-Identifier: MIT
// The synchronous WinUSB calls: initialising and freeing an interface,
// describing it, pipe policies, control transfers and flushes, each one
// answered by the simulated device behind the interface.
#include "tests/wine/standins/standin.h"

#include <atomic>

namespace vqr::standin {

namespace {

// Grows in two places: when a call arrives with a handle whose tag is no longer live, and when a
// free finds other calls still inside. Nothing here resets it, so it is a running total for the
// life of the loaded library.
std::atomic<int> freedUses{0};

}  // namespace

// Each export except WinUsb_Initialize builds one of these on its stack first. On refusal the last
// error is already set and owner_ is left alone, so the export only has to return FALSE when get()
// gives null.
InterfaceUse::InterfaceUse(WINUSB_INTERFACE_HANDLE handle) {
    auto* candidate = static_cast<Interface*>(handle);
    if (candidate == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return;
    }
    // The count goes up before the tag is read, while WinUsb_Free stores the tag before it reads
    // the count. With sequentially consistent atomics at least one side then notices an overlap:
    // either this call reads the freed tag, or the free reads a non-zero count. Reading the tag
    // first would let a whole free slip in between unseen.
    candidate->callsInFlight.fetch_add(1);
    if (std::atomic_ref<std::uint64_t>(candidate->tag).load() != INTERFACE_LIVE) {
        // The destructor lowers the count only for an accepted handle, so a refused one must take
        // its own increment back here.
        candidate->callsInFlight.fetch_sub(1);
        freedUses.fetch_add(1);
        SetLastError(ERROR_INVALID_HANDLE);
        return;
    }
    owner_ = candidate;
}

InterfaceUse::~InterfaceUse() {
    if (owner_ != nullptr) owner_->callsInFlight.fetch_sub(1);
}

int freedHandleUses() { return freedUses.load(); }

void countFreedHandleUse() { freedUses.fetch_add(1); }

}  // namespace vqr::standin

using namespace vqr;
using standin::Interface;
using standin::InterfaceUse;

extern "C" {

// Works in three steps, path, device, USB handle, and a failure undoes the steps before it. The
// caller's handle is written only on full success.
WINBOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PWINUSB_INTERFACE_HANDLE InterfaceHandle) {
    if (InterfaceHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The real file handle names the dosdevices entry that the test set up
    // for one listed path; the simulated device of that path is opened now,
    // as the simulated provider opens it when the path itself is opened.
    const std::optional<std::u16string> path = standin::listedPathOfFile(DeviceHandle);
    // Paths become known when WinUsb's caller reads an interface's detail record, so a file whose
    // path was never listed that way is refused here.
    if (!path) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    const vqr::DeviceHandle device = transport::deviceOpen(path->c_str());
    if (device == NO_HANDLE) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const UsbHandle usb = transport::usbInitialize(device);
    if (usb == NO_HANDLE) {
        // The device was opened by this call and no record owns it yet, so it is closed here. The
        // error is set afterwards so that the close cannot replace it.
        transport::deviceClose(device);
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *InterfaceHandle = new Interface{standin::INTERFACE_LIVE, DeviceHandle, device, usb};
    return TRUE;
}

WINBOOL WINAPI WinUsb_Free(WINUSB_INTERFACE_HANDLE InterfaceHandle) {
    Interface* owner = nullptr;
    {
        // The scope ends this call's own use before the count is read below. Were it still held,
        // the count would be at least 1 and every free would be reported as overlapping.
        const InterfaceUse use(InterfaceHandle);
        owner = use.get();
        // A second free of the same handle stops here with ERROR_INVALID_HANDLE and is counted, so
        // the USB handle and device are not closed twice.
        if (owner == nullptr) return FALSE;
    }
    // Poisoned first: from here on the handle is dangling. A call that is
    // still inside another export with it would be using freed memory.
    std::atomic_ref<std::uint64_t>(owner->tag).store(standin::INTERFACE_FREED);
    if (owner->callsInFlight.load() != 0) standin::countFreedHandleUse();
    // Reads go first, while the USB handle and device are still open; those two then close in the
    // reverse of the order in which WinUsb_Initialize opened them.
    standin::releaseInterfaceReads(owner);
    transport::usbFree(owner->usb);
    transport::deviceClose(owner->device);
    // The record is never deleted (see Interface).
    return TRUE;
}

WINBOOL WINAPI WinUsb_QueryDeviceInformation(WINUSB_INTERFACE_HANDLE InterfaceHandle, ULONG InformationType,
                                             PULONG BufferLength, PVOID Buffer) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    if (InformationType != DEVICE_SPEED || BufferLength == nullptr || Buffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The answer is a single byte. BufferLength is the capacity on entry and becomes 1 on success;
    // on failure it keeps the caller's value.
    if (*BufferLength < 1) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (!transport::usbDeviceSpeed(owner->usb, static_cast<std::uint8_t*>(Buffer))) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *BufferLength = 1;
    return TRUE;
}

WINBOOL WINAPI WinUsb_GetCurrentAlternateSetting(WINUSB_INTERFACE_HANDLE InterfaceHandle, PUCHAR SettingNumber) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    if (!transport::usbCurrentAlternateSetting(owner->usb, SettingNumber)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

WINBOOL WINAPI WinUsb_QueryInterfaceSettings(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber,
                                             PUSB_INTERFACE_DESCRIPTOR UsbAltInterfaceDescriptor) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    std::uint8_t endpoints = 0;
    if (!transport::usbEndpointCount(owner->usb, AlternateInterfaceNumber, &endpoints)) {
        // A caller stepping through alternate settings 0, 1, 2 and so on can take this error as
        // the end of the list.
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    // A vendor-specific interface 0 with the simulated endpoint count.
    USB_INTERFACE_DESCRIPTOR descriptor{};
    descriptor.bLength = sizeof(USB_INTERFACE_DESCRIPTOR);
    descriptor.bDescriptorType = USB_INTERFACE_DESCRIPTOR_TYPE;
    descriptor.bAlternateSetting = AlternateInterfaceNumber;
    descriptor.bNumEndpoints = endpoints;
    descriptor.bInterfaceClass = 0xFF;
    *UsbAltInterfaceDescriptor = descriptor;
    return TRUE;
}

WINBOOL WINAPI WinUsb_QueryPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR AlternateInterfaceNumber,
                                UCHAR PipeIndex, PWINUSB_PIPE_INFORMATION PipeInformation) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    vqr::PipeInformation pipe{};
    // Filled into a local record first, so the caller's structure stays untouched when the pipe
    // index is refused.
    if (!transport::usbQueryPipe(owner->usb, AlternateInterfaceNumber, PipeIndex, &pipe)) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    PipeInformation->PipeType = static_cast<USBD_PIPE_TYPE>(pipe.pipeType);
    PipeInformation->PipeId = pipe.pipeId;
    PipeInformation->MaximumPacketSize = pipe.maximumPacketSize;
    PipeInformation->Interval = pipe.interval;
    return TRUE;
}

WINBOOL WINAPI WinUsb_GetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, ULONG PolicyType,
                                    PULONG ValueLength, PVOID Value) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    // Capacity on entry, length on return. It is copied back before the result is checked, so the
    // caller sees the simulated device's length on failure too.
    std::uint32_t length = *ValueLength;
    const CallResult r = transport::usbGetPipePolicy(owner->usb, PipeID, PolicyType, &length, Value);
    *ValueLength = length;
    if (!r.ok) {
        // Here the simulated device chooses the error code; the other calls in this group report
        // fixed ones.
        SetLastError(r.lastError);
        return FALSE;
    }
    return TRUE;
}

WINBOOL WINAPI WinUsb_SetPipePolicy(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, ULONG PolicyType,
                                    ULONG ValueLength, PVOID Value) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    if (!transport::usbSetPipePolicy(owner->usb, PipeID, PolicyType, ValueLength, Value)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

WINBOOL WINAPI WinUsb_ControlTransfer(WINUSB_INTERFACE_HANDLE InterfaceHandle, WINUSB_SETUP_PACKET SetupPacket,
                                      PUCHAR Buffer, ULONG BufferLength, PULONG LengthTransferred,
                                      LPOVERLAPPED Overlapped) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    // Only synchronous transfers are simulated; the product sends no other.
    if (Overlapped != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    // The eight bytes in USB wire order, with 16-bit fields low byte first: a Length of 512
    // (0x0200) becomes 0x00, 0x02 in the last two places.
    const std::uint8_t setup[8] = {
        SetupPacket.RequestType,
        SetupPacket.Request,
        static_cast<std::uint8_t>(SetupPacket.Value & 0xFF),
        static_cast<std::uint8_t>(SetupPacket.Value >> 8),
        static_cast<std::uint8_t>(SetupPacket.Index & 0xFF),
        static_cast<std::uint8_t>(SetupPacket.Index >> 8),
        static_cast<std::uint8_t>(SetupPacket.Length & 0xFF),
        static_cast<std::uint8_t>(SetupPacket.Length >> 8),
    };
    std::uint32_t transferred = 0;
    const bool ok = transport::usbControlTransfer(owner->usb, setup, Buffer, BufferLength, &transferred);
    // Reported for failed transfers as well, and starting from 0. The pointer is optional.
    if (LengthTransferred != nullptr) *LengthTransferred = transferred;
    if (!ok) {
        // A stalled request, as WinUSB reports it.
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

WINBOOL WINAPI WinUsb_ResetPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    if (!transport::usbResetPipe(owner->usb, PipeID)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

WINBOOL WINAPI WinUsb_FlushPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    // Runs while `use` still holds the count, so a free that overlaps the flush is noticed.
    if (!transport::usbFlushPipe(owner->usb, PipeID)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
