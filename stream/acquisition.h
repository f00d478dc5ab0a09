// SPDX-License-Identifier: MIT
// The acquisition thread and its ring of 64 bulk reads: the reads stay
// queued from OpenHW to CloseHW, and while streaming is 1 every completed
// read is decoded before it is queued again.
#pragma once

#include <atomic>

namespace vqr {

// Creates the slot records, resets the ring and starts the thread, unless a
// thread already runs. Outcome shows in acquisitionRunning, eventsCreated
// and statusCode. Host thread.
void startAcquisition();

// Clears the ring, the block and the counters before the thread starts, and
// flushes the bulk IN pipe. Host thread.
void resetRing();

// Acquisition thread: the body and its steps.
void acquisitionThreadMain();
void issueInitialReads();
void serviceSlot();

// Ends the thread and leaves no read outstanding and no slot record open:
// clears acquisitionRunning, ends the thread's wait for its slot
// (transport::slotWake), pauses 100 ms, waits for the thread, cancels
// what is still queued and closes the records. Host thread, not the
// acquisition thread.
void stopAcquisition();

// True on the acquisition thread.
bool onAcquisitionThread();

// True on the acquisition thread once a close has told it to end: from then
// on it delivers no block.
bool acquisitionEnding();

// The hand-over of one block to the host's callback, on the acquisition
// thread: beginDelivery marks it and then tells whether the block may go
// (the host has not stopped the stream and no close has told the thread to
// end); endDelivery follows every beginDelivery, once the callback has
// returned or the block was dropped. Off the acquisition thread (the
// decoder driven directly) every block may go.
bool beginDelivery();
void endDelivery();

// Host thread, once streaming is 0: returns when no block is being handed
// to the host's callback, so that none is running and none begins from
// then on. Returns at once on the acquisition thread (StopHW from inside
// the callback), which would otherwise wait for itself.
void awaitDeliveryEnd();

// Called on the acquisition thread (from inside the host's callback): the
// thread ends after the current step and then closes its records and
// releases the connection itself, since nobody can wait for it.
void requestStopFromAcquisitionThread();

// Waits for an acquisition thread that has already been told to end (by
// requestStopFromAcquisitionThread) so that a new open starts clean.
void reapAcquisitionThread();

// Test seam: when true, the next thread creation fails (and clears it).
extern std::atomic<bool> failNextThreadStart;

}  // namespace vqr
