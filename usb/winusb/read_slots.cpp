// SPDX-License-Identifier: MIT
// The read ring's completion records: one OVERLAPPED per slot, owned here,
// whose event says when the slot's bulk read has ended.
#include "usb/winusb/platform.h"

namespace vqr::transport {

namespace {

OVERLAPPED records[SLOT_COUNT];

// Whether the slot's read may still be in flight: set when a queued read
// reported ERROR_IO_PENDING, cleared when a poll saw it complete or a cancel
// waited for it. Written on the acquisition thread while it runs, read by a
// cancel only after that thread has ended.
bool outstanding[SLOT_COUNT];

bool validSlot(int slot) { return slot >= 0 && slot < SLOT_COUNT; }

}  // namespace

bool slotCreate(int slot) {
    if (!validSlot(slot)) return false;
    // Unnamed, manual reset, initially not signalled: WinUSB signals it when
    // the read ends and only slotReset makes it non-signalled again.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return false;
    records[slot].hEvent = event;
    outstanding[slot] = false;
    return true;
}

void slotClose(int slot) {
    if (!validSlot(slot) || records[slot].hEvent == nullptr) return;
    CloseHandle(records[slot].hEvent);
    records[slot].hEvent = nullptr;
}

std::uint32_t slotQueueRead(UsbHandle usb, std::uint8_t pipeId, int slot, std::uint8_t* buffer,
                            std::uint32_t length) {
    if (!validSlot(slot)) return PLATFORM_ERROR_INVALID_PARAMETER;
    // Overlapped, so the count is reported by the completion record, not
    // here. FALSE with ERROR_IO_PENDING: the read is queued. TRUE: it
    // completed before the call returned, its record already final and its
    // event signalled; the last error then holds whatever an earlier call
    // left, so it is a read in flight like the other, which the next poll
    // reports complete. FALSE with any other error: refused.
    if (WinUsb_ReadPipe(winusb::interfaceHandle(usb), pipeId, buffer, length, nullptr, &records[slot]) != FALSE) {
        outstanding[slot] = true;
        return PLATFORM_ERROR_IO_PENDING;
    }
    const DWORD error = GetLastError();
    outstanding[slot] = error == ERROR_IO_PENDING;
    return error;
}

bool slotPoll(UsbHandle usb, int slot, std::uint32_t* transferred) {
    if (!validSlot(slot)) return false;
    // Without waiting: FALSE (ERROR_IO_INCOMPLETE) while the read is in
    // flight. Success is any nonzero value, not only TRUE.
    ULONG count = 0;
    if (WinUsb_GetOverlappedResult(winusb::interfaceHandle(usb), &records[slot], &count, FALSE) == FALSE) {
        return false;
    }
    outstanding[slot] = false;
    *transferred = count;
    return true;
}

bool slotWait(UsbHandle, int slot, std::uint32_t timeoutMs) {
    if (!validSlot(slot) || records[slot].hEvent == nullptr) {
        Sleep(timeoutMs);
        return false;
    }
    // WinUSB signals the event when the read ends, however it ends; only
    // slotReset makes it non-signalled again. A read that failed therefore
    // leaves it signalled, and the wait would return at once each time:
    // such a read never completes, so the wait sleeps its time instead.
    const OVERLAPPED& record = records[slot];
    if (WaitForSingleObject(record.hEvent, timeoutMs) != WAIT_OBJECT_0) return false;
    // Its status, final once the event is set: an NTSTATUS, success or an
    // informational value when not negative.
    if (HasOverlappedIoCompleted(&record) && static_cast<LONG>(record.Internal) >= 0) return true;
    Sleep(timeoutMs);
    return false;
}

void slotReset(int slot) {
    if (!validSlot(slot)) return;
    OVERLAPPED& record = records[slot];
    ResetEvent(record.hEvent);
    record.Internal = 0;
    record.InternalHigh = 0;
    record.Offset = 0;
    record.OffsetHigh = 0;
}

void slotCancel(UsbHandle usb, std::uint8_t pipeId, int slot) {
    if (!validSlot(slot) || !outstanding[slot]) return;
    // AbortPipe cancels every read queued on the pipe; the waiting result
    // then returns once this slot's read has ended, so its buffer and its
    // record are no longer the platform's.
    WINUSB_INTERFACE_HANDLE handle = winusb::interfaceHandle(usb);
    WinUsb_AbortPipe(handle, pipeId);
    ULONG count = 0;
    WinUsb_GetOverlappedResult(handle, &records[slot], &count, TRUE);
    outstanding[slot] = false;
}

}  // namespace vqr::transport
