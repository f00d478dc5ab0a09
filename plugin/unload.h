// SPDX-License-Identifier: MIT
// A host that unloads the library, or exits, while the receiver is open:
// without CloseHW, after StopHW alone, or while streaming. Such a host must
// not be crashed by code of the library running after the library, or the
// objects that its acquisition thread uses, are gone.
//
// Linux and other POSIX systems (unload_posix.cpp): the library's unload
// and the process's exit end the session as CloseHW would, before anything
// that the acquisition thread uses is destroyed.
// Windows (unload_win32.cpp): an unload runs under the loader lock, where
// no thread may be waited for; the acquisition thread keeps the library
// loaded instead (stream/library_hold.h).
//
// Threads: host threads (the one that opens; the one that unloads or exits).
#pragma once

namespace vqr {

// Called by OpenHW once the acquisition thread runs: arranges that an
// unload or exit ends the session (closeAtUnload) where the platform allows.
void arrangeCloseAtUnload();

// What the unload or exit does: stops the stream, so that no callback
// begins, then closes as CloseHW does (the thread stopped and joined, the
// connection released). On the acquisition thread (the host exits from
// inside its callback) the thread is only told to end.
void closeAtUnload();

}  // namespace vqr
