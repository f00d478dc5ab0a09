// SPDX-License-Identifier: MIT
// The read ring's completion records: one OVERLAPPED per slot, owned here,
// whose event says when the slot's bulk read has ended; and the ring's wake
// event, which ends the acquisition thread's wait when a close comes.
#include <mutex>

#include "usb/winusb/platform.h"

namespace vqr::transport {

namespace {

OVERLAPPED records[SLOT_COUNT];

// The ring's wake: a manual-reset event that slotWake sets and slotCreate
// resets, watched by every wait beside the slot's own event. It is an event
// of its own rather than the slot's: while a read is in flight its event is
// the platform's to signal, and a wait that the platform's completion did
// not end (a cancel waiting for the read, say) would take a set event for
// the read's end. Made with the first record and closed with the last.
// wakeMutex orders slotWake against the closing: a host close may wake
// while the thread, told to end from inside the callback, closes the
// records itself. The wait reads it without the lock: it never runs beside
// a create or a close.
std::mutex wakeMutex;
HANDLE wakeEvent = nullptr;

// Whether the slot's read may still be in flight: set when a queued read
// reported ERROR_IO_PENDING, cleared when a poll saw it complete or a cancel
// waited for it. Written on the acquisition thread while it runs, read by a
// cancel only after that thread has ended.
bool outstanding[SLOT_COUNT];

bool validSlot(int slot) { return slot >= 0 && slot < SLOT_COUNT; }

bool anyRecord() {
    for (const OVERLAPPED& record : records) {
        if (record.hEvent != nullptr) return true;
    }
    return false;
}

// Pauses up to timeoutMs, less when a wake comes.
void pauseUnlessWoken(DWORD timeoutMs) {
    if (wakeEvent != nullptr) {
        WaitForSingleObject(wakeEvent, timeoutMs);
    } else {
        Sleep(timeoutMs);
    }
}

}  // namespace

bool slotCreate(int slot) {
    if (!validSlot(slot)) return false;
    {
        const std::lock_guard<std::mutex> lock(wakeMutex);
        if (wakeEvent == nullptr) {
            wakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            if (wakeEvent == nullptr) return false;
        } else {
            ResetEvent(wakeEvent);
        }
    }
    // Unnamed, manual reset, initially not signalled: WinUSB signals it when
    // the read ends and only slotReset makes it non-signalled again.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        slotClose(slot);  // the wake event too, when no record is left
        return false;
    }
    records[slot].hEvent = event;
    outstanding[slot] = false;
    return true;
}

void slotClose(int slot) {
    if (validSlot(slot) && records[slot].hEvent != nullptr) {
        CloseHandle(records[slot].hEvent);
        records[slot].hEvent = nullptr;
    }
    const std::lock_guard<std::mutex> lock(wakeMutex);
    if (wakeEvent != nullptr && !anyRecord()) {
        CloseHandle(wakeEvent);
        wakeEvent = nullptr;
    }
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
        pauseUnlessWoken(timeoutMs);
        return false;
    }
    // The slot's event first: when both are set, the read's end is what the
    // wait reports.
    const OVERLAPPED& record = records[slot];
    const HANDLE events[2] = {record.hEvent, wakeEvent};
    const DWORD count = wakeEvent != nullptr ? 2 : 1;
    if (WaitForMultipleObjects(count, events, FALSE, timeoutMs) != WAIT_OBJECT_0) return false;
    // Its status, final once the event is set: an NTSTATUS, success or an
    // informational value when not negative.
    if (HasOverlappedIoCompleted(&record) && static_cast<LONG>(record.Internal) >= 0) return true;
    // WinUSB signals the event when the read ends, however it ends; only
    // slotReset makes it non-signalled again. A read that failed therefore
    // leaves it signalled, and the wait would return at once each time:
    // such a read never completes, so the wait pauses its time instead.
    pauseUnlessWoken(timeoutMs);
    return false;
}

void slotWake() {
    const std::lock_guard<std::mutex> lock(wakeMutex);
    if (wakeEvent != nullptr) SetEvent(wakeEvent);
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
