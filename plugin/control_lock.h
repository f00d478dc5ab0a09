// SPDX-License-Identifier: MIT
// The lock that serialises the control operations of the exports: the
// opening sequence, tuning (SetHWLO and command 9), StartHW and StopHW,
// and the extended commands, which read or write what these set. They
// rewrite plain fields of the receiver state (the tuning block and word,
// the start reply, the values read from the receiver's memory) and send
// what they wrote, so two at once, from host threads that do not serialise
// their calls, would send a block mixed from both.
//
// It is never held while anything waits for the acquisition thread: a
// close, and an open that first ends the previous session, wait for the
// thread without it. The host's callback may therefore call these exports
// on the acquisition thread: it waits at most for the operation in
// progress, which never waits for that thread.
//
// Threads: host threads, and the acquisition thread inside the callback.
// Order: lifecycle lock, then this one, then the connection and identity
// locks (usb/connection_lock.h); a holder never takes it again.
#pragma once

#include <mutex>

namespace vqr {

std::unique_lock<std::mutex> lockControl();

}  // namespace vqr
