// SPDX-License-Identifier: MIT
// The read ring's slots: one libusb bulk transfer per slot, owned here.
//
// Threads: the provider's event thread completes the transfers (readEnded);
// the acquisition thread queues, polls, waits and resets; a host thread
// creates, cancels and closes while no acquisition thread runs. A slot's
// phase is the one field both sides touch: the event thread writes only the
// end of a read (Succeeded or Failed), under endedMutex so that neither the
// acquisition thread's wait nor a cancel waiting for it can miss the
// wake-up; everything else is written by whichever one thread the contract
// names. A close's wake (slotWake) is a flag under the same mutex, for the
// same reason.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "usb/libusb/provider.h"

namespace vqr::transport {

namespace {

enum Phase : int { IDLE, IN_FLIGHT, SUCCEEDED, FAILED };

struct Slot {
    libusb_transfer* transfer = nullptr;
    std::atomic<int> phase{IDLE};
    std::atomic<std::uint32_t> transferred{0};
};

Slot slots[SLOT_COUNT];
std::mutex endedMutex;
std::condition_variable ended;
// Set by slotWake, cleared by slotCreate; under endedMutex.
bool woken = false;

// After an unplug libusb may never give a transfer back whose cancel it
// refused; a close waits this long for it and then leaves it to libusb.
// Once one slot has been left so, the others of the same ring are left at
// once: the device is gone for all of them.
constexpr std::chrono::seconds ABANDON_AFTER{2};
bool abandoning = false;  // by whichever one thread creates and cancels the ring

bool validSlot(int slot) { return slot >= 0 && slot < SLOT_COUNT; }

// Event thread. A read that ended with an error (stall, bus error, device
// gone, time limit, cancel) is Failed: like a failed overlapped read it
// never counts as completed, so the ring stays at it.
void LIBUSB_CALL readEnded(libusb_transfer* transfer) {
    Slot& s = *static_cast<Slot*>(transfer->user_data);
    s.transferred.store(static_cast<std::uint32_t>(transfer->actual_length), std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(endedMutex);
        s.phase.store(transfer->status == LIBUSB_TRANSFER_COMPLETED ? SUCCEEDED : FAILED, std::memory_order_release);
    }
    ended.notify_all();
}

}  // namespace

// Host thread. False for a slot outside the ring or when libusb cannot
// allocate the transfer.
bool slotCreate(int slot) {
    if (!validSlot(slot)) return false;
    Slot& s = slots[slot];
    if (s.transfer == nullptr) s.transfer = libusb_alloc_transfer(0);
    if (s.transfer == nullptr) return false;
    {
        std::lock_guard<std::mutex> lock(endedMutex);
        woken = false;
    }
    abandoning = false;
    s.phase.store(IDLE);
    s.transferred.store(0);
    return true;
}

// Host thread. A transfer still in flight (a caller's fault, or one that
// libusb kept after an unplug) is left to libusb rather than freed under it.
void slotClose(int slot) {
    if (!validSlot(slot) || slots[slot].transfer == nullptr) return;
    Slot& s = slots[slot];
    if (s.phase.load(std::memory_order_acquire) != IN_FLIGHT) libusb_free_transfer(s.transfer);
    s.transfer = nullptr;
    s.phase.store(IDLE);
}

// Acquisition thread. PLATFORM_ERROR_IO_PENDING when the read is in flight.
// PLATFORM_ERROR_INVALID_PARAMETER for a slot without a record or with a
// read still in flight, a pipe that is not a bulk IN pipe of the claimed
// interface, or no buffer; otherwise libusb's refusal mapped by
// platformError (PLATFORM_ERROR_GEN_FAILURE once the device is gone).
std::uint32_t slotQueueRead(UsbHandle usb, std::uint8_t pipeId, int slot, std::uint8_t* buffer, std::uint32_t length) {
    libusb::Connection* c = libusb::connectionOf(usb);
    if (c == nullptr || !c->claimed || !validSlot(slot) || buffer == nullptr) return PLATFORM_ERROR_INVALID_PARAMETER;
    Slot& s = slots[slot];
    const libusb::Pipe* pipe = libusb::pipeOf(*c, pipeId);
    if (s.transfer == nullptr || s.phase.load(std::memory_order_acquire) == IN_FLIGHT || pipe == nullptr ||
        pipe->type != PIPE_TYPE_BULK || !isInPipe(pipeId))
        return PLATFORM_ERROR_INVALID_PARAMETER;
    // PIPE_TRANSFER_TIMEOUT in milliseconds, 0 for none, as on Windows.
    const unsigned timeout = pipe->policies[POLICY_PIPE_TRANSFER_TIMEOUT];
    libusb_fill_bulk_transfer(s.transfer, c->handle, pipeId, buffer, static_cast<int>(length), readEnded, &s, timeout);
    s.transferred.store(0, std::memory_order_relaxed);
    s.phase.store(IN_FLIGHT, std::memory_order_release);
    const int r = libusb_submit_transfer(s.transfer);
    if (r != LIBUSB_SUCCESS) {
        s.phase.store(IDLE, std::memory_order_release);
        return libusb::platformError(r);
    }
    return PLATFORM_ERROR_IO_PENDING;
}

// Acquisition thread. True when the slot's read has completed without
// error, with its count.
bool slotPoll(UsbHandle usb, int slot, std::uint32_t* transferred) {
    if (libusb::connectionOf(usb) == nullptr || !validSlot(slot)) return false;
    const Slot& s = slots[slot];
    if (s.phase.load(std::memory_order_acquire) != SUCCEEDED) return false;
    if (transferred != nullptr) *transferred = s.transferred.load(std::memory_order_relaxed);
    return true;
}

// Acquisition thread. readEnded sets the phase and slotWake the flag under
// endedMutex, which the wait holds from its look at both until it sleeps,
// so neither a completion nor a wake can slip between the two. A Failed
// read never becomes Succeeded: only a wake or the time ends the wait then.
bool slotWait(UsbHandle usb, int slot, std::uint32_t timeoutMs) {
    const std::chrono::milliseconds limit(timeoutMs);
    std::unique_lock<std::mutex> lock(endedMutex);
    if (libusb::connectionOf(usb) == nullptr || !validSlot(slot)) {
        ended.wait_for(lock, limit, [] { return woken; });
        return false;
    }
    const Slot& s = slots[slot];
    const auto succeeded = [&] { return s.phase.load(std::memory_order_acquire) == SUCCEEDED; };
    ended.wait_for(lock, limit, [&] { return succeeded() || woken; });
    return succeeded();
}

// Any thread.
void slotWake() {
    {
        std::lock_guard<std::mutex> lock(endedMutex);
        woken = true;
    }
    ended.notify_all();
}

// Acquisition thread (host thread while no acquisition thread runs). A slot
// whose read has ended becomes idle again; one in flight is left alone.
void slotReset(int slot) {
    if (!validSlot(slot)) return;
    Slot& s = slots[slot];
    int phase = s.phase.load(std::memory_order_acquire);
    if (phase == SUCCEEDED || phase == FAILED) s.phase.compare_exchange_strong(phase, IDLE);
    s.transferred.store(0, std::memory_order_relaxed);
}

// Host thread, no acquisition thread running. Cancels the slot's read and
// waits until libusb has given the transfer back to readEnded, so that the
// buffer and the transfer are the caller's again. When libusb refuses the
// cancel because the device is gone, it waits at most ABANDON_AFTER, and
// not at all once a slot of the ring has been abandoned.
void slotCancel(UsbHandle usb, std::uint8_t, int slot) {
    if (libusb::connectionOf(usb) == nullptr || !validSlot(slot)) return;
    Slot& s = slots[slot];
    if (s.phase.load(std::memory_order_acquire) != IN_FLIGHT) return;
    const int r = libusb_cancel_transfer(s.transfer);
    const auto given = [&] { return s.phase.load(std::memory_order_acquire) != IN_FLIGHT; };
    std::unique_lock<std::mutex> lock(endedMutex);
    if (r == LIBUSB_SUCCESS || r == LIBUSB_ERROR_NOT_FOUND) {
        ended.wait(lock, given);
    } else if (!abandoning && !ended.wait_for(lock, ABANDON_AFTER, given)) {
        abandoning = true;
    }
}

}  // namespace vqr::transport
