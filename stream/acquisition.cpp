// SPDX-License-Identifier: MIT
// The ring of bulk reads and the thread that serves it. startAcquisition and
// stopAcquisition run on host threads and own the thread's handle; the
// thread alone touches the slots, readErrors, currentSlot and ringOffset
// while it runs, and hands the blocks that the decoder completes to the
// host's callback.
#include "stream/acquisition.h"

#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/receiver_state.h"
#include "core/status.h"
#include "stream/decoder.h"
#include "stream/library_hold.h"
#include "usb/discovery.h"
#include "usb/transport.h"

namespace vqr {

std::atomic<bool> failNextThreadStart{false};

namespace {

// Set when the thread itself must close its records and release the
// connection once its loop has ended.
std::atomic<bool> closeOnThreadExit{false};

// True while the running (or ended, not yet joined) thread has a hold on
// the library (stream/library_hold.h) that nobody has given back: the one
// who clears it gives the hold back, exactly once.
std::atomic<bool> threadHoldsLibrary{false};

void giveLibraryHoldBack() {
    if (threadHoldsLibrary.exchange(false)) releaseLibraryHold();
}

thread_local bool isAcquisitionThread = false;

std::uint8_t inPipe() { return static_cast<std::uint8_t>(state.bulkInPipe.pipeId & 0xFF); }

void closeSlotRecords() {
    for (int k = 0; k < SLOT_COUNT; ++k) transport::slotClose(k);
}

// No read may outlive its slot record or the connection: a read still queued
// would later signal a closed record and write into a slot being reused.
void cancelOutstandingReads() {
    const UsbHandle usb = state.usbHandle.load();
    if (usb == NO_HANDLE) return;
    for (int k = 0; k < SLOT_COUNT; ++k) transport::slotCancel(usb, inPipe(), k);
}

void closeRing() {
    if (state.eventsCreated) {
        cancelOutstandingReads();
        closeSlotRecords();
    }
    state.eventsCreated = 0;
}

// While streaming, this many bounded waits in a row without a completed
// read (two seconds; a read takes 64 ms in band A) mean that the receiver
// has stopped sending: a read that failed never completes.
constexpr std::uint32_t STREAM_SILENCE_WAITS = 20;

// Tells the hook, once until a read completes again, that the stream has
// ended for good.
void reportStreamEnded() {
    if (state.streamEndReported != 0) return;
    state.streamEndReported = 1;
    if (const StreamEndedHook hook = state.streamEndedHook) hook();
}

void issueRead(int slot) {
    state.readErrors[slot] = transport::slotQueueRead(state.usbHandle.load(), inPipe(), slot,
                                                      state.rawRing + state.ringOffset,
                                                      static_cast<std::uint32_t>(READ_SIZE));
}

}  // namespace

bool onAcquisitionThread() { return isAcquisitionThread; }

bool acquisitionEnding() { return state.acquisitionRunning == 0 && isAcquisitionThread; }

// The mark is set before streaming is looked at, and StopHW clears
// streaming before it looks at the mark (both sequentially consistent): so
// either the thread sees the stop and drops the block, or StopHW sees the
// mark and waits for the callback to return.
bool beginDelivery() {
    state.delivering = 1;
    return !isAcquisitionThread || (state.streaming != 0 && state.acquisitionRunning != 0);
}

void endDelivery() { state.delivering = 0; }

void awaitDeliveryEnd() {
    if (isAcquisitionThread) return;
    while (state.delivering != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void startAcquisition() {
    if (state.acquisitionRunning) return;
    reapAcquisitionThread();
    // A thread that could not be reaped (this is that thread) still owns
    // the handle; a second one must not replace it.
    if (state.acquisitionThread.joinable()) return;

    state.eventsCreated = 0;
    for (int k = 0; k < SLOT_COUNT; ++k) {
        if (!transport::slotCreate(k)) {
            state.statusCode = STATUS_EVENT_ERROR;
            // Nothing uses the records already made; close them rather than leak.
            for (int j = 0; j < k; ++j) transport::slotClose(j);
            return;
        }
    }
    state.eventsCreated = 1;

    resetRing();

    state.acquisitionRunning = 1;
    bool started = false;
    if (!failNextThreadStart.exchange(false) && holdLibrary()) {
        threadHoldsLibrary = true;
        try {
            state.acquisitionThread = std::thread(acquisitionThreadMain);
            started = true;
        } catch (const std::system_error&) {
        }
    }
    if (!started) {
        giveLibraryHoldBack();
        state.acquisitionRunning = 0;
        closeSlotRecords();
        state.eventsCreated = 0;
    }
}

void resetRing() {
    // A stall (or babble, or a transaction error) halts the bulk pipe until
    // it is reset, and nothing else clears it: clear it here so that a
    // fault never outlives its session.
    if (!transport::usbResetPipe(state.usbHandle.load(), state.bulkInPipe.pipeId)) {
        state.statusCode = STATUS_PIPE_ERROR;
    }
    if (!transport::usbFlushPipe(state.usbHandle.load(), state.bulkInPipe.pipeId)) {
        state.statusCode = STATUS_PIPE_ERROR;
    }
    std::memset(state.rawRing, 0, sizeof state.rawRing);
    std::memset(state.iqBuffer, 0, sizeof state.iqBuffer);
    std::memset(state.markerFlags, 0, sizeof state.markerFlags);
    state.markedCount = 0;  // the marks noted went with the flags
    std::memset(state.readErrors, 0, sizeof state.readErrors);
    state.streamEndReported = 0;
    state.silentWaits = 0;
    for (int k = 0; k < SLOT_COUNT; ++k) transport::slotReset(k);
    state.markerCount = 0;
    state.blockIndex = 0;
    state.oddIndexReported = 0;
    state.carriedLength = 0;
    state.carriedGroupLost = 0;
    state.streamStartsSeen = state.streamStarts.load();
    state.realignReads = 0;
    state.currentSlot = 0;
    state.ringOffset = 0;
    state.startReply = 0;
    state.connectionReleased = 0;
}

void acquisitionThreadMain() {
    isAcquisitionThread = true;
    issueInitialReads();
    while (state.acquisitionRunning) serviceSlot();

    if (closeOnThreadExit.exchange(false)) {
        closeRing();
        releaseConnection();
        // A close from inside the callback has returned to the host, which
        // may unload the library before anyone joins this thread.
        if (threadHoldsLibrary.exchange(false)) leaveThreadReleasingLibrary();
    }
}

void issueInitialReads() {
    state.currentSlot = 0;
    state.ringOffset = 0;
    for (int k = 0; k < SLOT_COUNT; ++k) {
        issueRead(k);
        state.currentSlot += 1;
        state.ringOffset += READ_SIZE;
    }
    state.currentSlot = 0;
    state.ringOffset = 0;
}

void serviceSlot() {
    const int k = state.currentSlot;
    if (state.readErrors[k] != PLATFORM_ERROR_IO_PENDING) {
        // The ring stays at a read refused at issue; waiting here as for a
        // read not yet completed keeps the thread from spinning until close.
        if (state.streaming) reportStreamEnded();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }

    std::uint32_t transferred = 0;
    if (!transport::slotPoll(state.usbHandle.load(), k, &transferred)) {
        // Only the read's completion or a close (slotWake) ends the wait,
        // so the thread wakes once per read. The bound is a safety net, so
        // that no lost wake-up can hold a close, and how often a read that
        // ended in error is asked again.
        constexpr std::uint32_t SLOT_WAIT_MS = 100;
        if (!transport::slotWait(state.usbHandle.load(), k, SLOT_WAIT_MS) && state.streaming &&
            ++state.silentWaits == STREAM_SILENCE_WAITS) {
            reportStreamEnded();
        }
        return;
    }

    state.silentWaits = 0;
    state.streamEndReported = 0;
    transport::slotReset(k);
    // Only what this read delivered: the rest of the slot is from an
    // earlier read.
    const std::uint32_t limit = static_cast<std::uint32_t>(READ_SIZE);
    const auto delivered = static_cast<std::int32_t>(transferred < limit ? transferred : limit);
    if (state.streaming) {
        decodeTransfer(state.rawRing + state.ringOffset, delivered);
    } else {
        passUndecoded(delivered);
    }
    issueRead(k);
    state.currentSlot = (k + 1) % SLOT_COUNT;
    state.ringOffset = state.currentSlot * READ_SIZE;
}

void stopAcquisition() {
    if (state.acquisitionRunning.exchange(0)) {
        // After the flag: a wait that begins once the wake has come ends at
        // once too.
        transport::slotWake();
        state.closing = 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (state.acquisitionThread.joinable()) state.acquisitionThread.join();
        giveLibraryHoldBack();
        state.closing = 0;
    }
    // A close from inside the callback may have told the thread to end just
    // before: it is still serving its slot and then cleans up itself. Wait
    // for it before the ring and the connection go away under it.
    reapAcquisitionThread();
    closeRing();
}

void requestStopFromAcquisitionThread() {
    closeOnThreadExit = true;
    state.acquisitionRunning = 0;
    // Nothing waits before the loop looks at the flag again; a wait that
    // did would end at once.
    transport::slotWake();
}

void reapAcquisitionThread() {
    if (state.acquisitionThread.joinable() && !onAcquisitionThread() && state.acquisitionRunning == 0) {
        state.acquisitionThread.join();
        giveLibraryHoldBack();
    }
}

}  // namespace vqr
