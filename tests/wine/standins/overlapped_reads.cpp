// SPDX-License-Identifier: MIT
// Overlapped bulk reads with the platform's semantics: WinUsb_ReadPipe
// answers FALSE with ERROR_IO_PENDING at once, or TRUE when the read ended
// within the call (its record filled and its event signalled already); the
// read completes later, on a thread of its own, by filling the caller's
// OVERLAPPED (Internal the status, InternalHigh the bytes) and signalling
// its event. A read that fails (a stall, the device unplugged) completes
// the same way with an error status. Each distinct
// OVERLAPPED becomes one slot of the simulated provider, in order of first
// use, which is how the simulated plug-in numbers its ring.
#include "tests/wine/standins/standin.h"

#include <atomic>
#include <optional>

#include "sim/sim.h"
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vqr::standin {

namespace {

struct SlotBinding {
    OVERLAPPED* record = nullptr;  // none: the slot is free
    Interface* owner = nullptr;
    std::uint8_t pipeId = 0;
    bool pending = false;
};

std::mutex readsMutex;
std::condition_variable readsQueued;
SlotBinding bindings[SLOT_COUNT];
bool watcherStarted = false;

std::atomic_ref<ULONG_PTR> statusOf(OVERLAPPED* record) { return std::atomic_ref<ULONG_PTR>(record->Internal); }

// Ends a read: the count, then the status, then the event, in the order in
// which a waiter looks at them.
void complete(SlotBinding& binding, ULONG_PTR status, std::uint32_t transferred) {
    binding.pending = false;
    binding.record->InternalHigh = transferred;
    statusOf(binding.record).store(status);
    if (binding.record->hEvent != nullptr) SetEvent(binding.record->hEvent);
}

// The status with which a failed read ends, for the platform error the
// simulated world gave it.
ULONG_PTR statusOfFailure(std::uint32_t error) {
    return error == ERROR_DEVICE_NOT_CONNECTED ? NT_STATUS_DEVICE_NOT_CONNECTED : NT_STATUS_UNSUCCESSFUL;
}

// Ends the slot's read if the receiver delivered it or it failed; false
// while it is still in flight.
bool completeIfEnded(int slot) {
    SlotBinding& b = bindings[slot];
    std::uint32_t transferred = 0;
    if (transport::slotPoll(b.owner->usb, slot, &transferred)) {
        transport::slotReset(slot);
        complete(b, NT_STATUS_SUCCESS, transferred);
        return true;
    }
    if (const std::optional<std::uint32_t> failure = sim::readFailure(slot)) {
        transport::slotReset(slot);
        complete(b, statusOfFailure(*failure), 0);
        return true;
    }
    return false;
}

bool anyPending() {
    for (const SlotBinding& b : bindings) {
        if (b.pending) return true;
    }
    return false;
}

// Completes reads as the simulated receiver delivers them.
void watchReads() {
    std::unique_lock<std::mutex> lock(readsMutex);
    for (;;) {
        readsQueued.wait(lock, anyPending);
        for (int slot = 0; slot < SLOT_COUNT; ++slot) {
            if (bindings[slot].pending) completeIfEnded(slot);
        }
        readsQueued.wait_for(lock, std::chrono::microseconds(200));
    }
}

void startWatcher() {
    if (watcherStarted) return;
    watcherStarted = true;
    // The thread runs until the process ends, so this library must not be
    // unloaded before: pin it.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&watchReads), &self);
    std::thread(watchReads).detach();
}

// The slot of a record, bound on first use. -1 when all are taken.
int slotOf(OVERLAPPED* record, Interface* owner) {
    int free = -1;
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        if (bindings[slot].record == record) return slot;
        if (bindings[slot].record == nullptr && free < 0) free = slot;
    }
    if (free < 0 || !transport::slotCreate(free)) return -1;
    bindings[free].record = record;
    bindings[free].owner = owner;
    return free;
}

// Cancels the slot's read, unless it ended meanwhile.
void endRead(int slot) {
    SlotBinding& b = bindings[slot];
    if (completeIfEnded(slot)) return;
    transport::slotCancel(b.owner->usb, b.pipeId, slot);
    transport::slotReset(slot);
    complete(b, NT_STATUS_CANCELLED, 0);
}

}  // namespace

void releaseInterfaceReads(Interface* owner) {
    std::lock_guard<std::mutex> lock(readsMutex);
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        SlotBinding& b = bindings[slot];
        if (b.owner != owner) continue;
        // Freeing the interface ends what is still in flight on it.
        if (b.pending) endRead(slot);
        transport::slotClose(slot);
        b = SlotBinding{};
    }
}

}  // namespace vqr::standin

using namespace vqr;
using namespace vqr::standin;

extern "C" {

WINBOOL WINAPI WinUsb_ReadPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID, PUCHAR Buffer,
                               ULONG BufferLength, PULONG LengthTransferred, LPOVERLAPPED Overlapped) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    // Only overlapped reads are simulated; the product issues no other.
    if (Overlapped == nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (LengthTransferred != nullptr) *LengthTransferred = 0;
    std::lock_guard<std::mutex> lock(readsMutex);
    const int slot = slotOf(Overlapped, owner);
    if (slot < 0 || bindings[slot].pending) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // An overlapped request starts with its event reset and its record
    // pending.
    Overlapped->InternalHigh = 0;
    statusOf(Overlapped).store(NT_STATUS_PENDING);
    if (Overlapped->hEvent != nullptr) ResetEvent(Overlapped->hEvent);
    const std::uint32_t error = transport::slotQueueRead(owner->usb, PipeID, slot, Buffer, BufferLength);
    if (error != ERROR_IO_PENDING) {
        // Refused at issue: the request failed before it was queued.
        statusOf(Overlapped).store(NT_STATUS_UNSUCCESSFUL);
        SetLastError(error);
        return FALSE;
    }
    bindings[slot].owner = owner;
    bindings[slot].pipeId = PipeID;
    if (const std::optional<std::uint32_t> failure = sim::readFailure(slot)) {
        // Failed before it was queued (a halted pipe, an unplugged device):
        // refused with the platform's error.
        transport::slotReset(slot);
        statusOf(Overlapped).store(statusOfFailure(*failure));
        SetLastError(*failure);
        return FALSE;
    }
    if (sim::readEndedAtIssue(slot)) {
        // Completed before the call returned: TRUE, with the record already
        // final and its event signalled. A successful call leaves the
        // thread's last error as it was.
        std::uint32_t transferred = 0;
        transport::slotPoll(owner->usb, slot, &transferred);
        transport::slotReset(slot);
        complete(bindings[slot], NT_STATUS_SUCCESS, transferred);
        return TRUE;
    }
    bindings[slot].pending = true;
    startWatcher();
    readsQueued.notify_all();
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

WINBOOL WINAPI WinUsb_GetOverlappedResult(WINUSB_INTERFACE_HANDLE InterfaceHandle, LPOVERLAPPED lpOverlapped,
                                          LPDWORD lpNumberOfBytesTransferred, WINBOOL bWait) {
    const InterfaceUse use(InterfaceHandle);
    if (use.get() == nullptr) return FALSE;
    if (bWait && statusOf(lpOverlapped).load() == NT_STATUS_PENDING) {
        WaitForSingleObject(lpOverlapped->hEvent, INFINITE);
    }
    const ULONG_PTR status = statusOf(lpOverlapped).load();
    if (status == NT_STATUS_PENDING) {
        SetLastError(ERROR_IO_INCOMPLETE);
        return FALSE;
    }
    *lpNumberOfBytesTransferred = static_cast<DWORD>(lpOverlapped->InternalHigh);
    if (status == NT_STATUS_SUCCESS) {
        // Success is any nonzero value; a scenario may ask for one other than 1.
        const std::optional<std::uint32_t> value = sim::platformFaultArgument(sim::PlatformFault::Kind::NonzeroSuccess);
        return value && *value != 0 ? static_cast<WINBOOL>(*value) : TRUE;
    }
    if (status == NT_STATUS_CANCELLED) {
        SetLastError(ERROR_OPERATION_ABORTED);
    } else if (status == NT_STATUS_DEVICE_NOT_CONNECTED) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    } else {
        SetLastError(ERROR_GEN_FAILURE);
    }
    return FALSE;
}

WINBOOL WINAPI WinUsb_AbortPipe(WINUSB_INTERFACE_HANDLE InterfaceHandle, UCHAR PipeID) {
    const InterfaceUse use(InterfaceHandle);
    Interface* owner = use.get();
    if (owner == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(readsMutex);
    for (int slot = 0; slot < SLOT_COUNT; ++slot) {
        const SlotBinding& b = bindings[slot];
        if (b.pending && b.owner == owner && b.pipeId == PipeID) endRead(slot);
    }
    return TRUE;
}

}  // extern "C"
