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
