// SPDX-License-Identifier: MIT
// What keeps the library's code in the process while its acquisition thread
// runs, whatever the host does with the library meanwhile. On Windows the
// unload of a DLL runs under the loader lock, where no thread may be waited
// for, so the thread holds a reference to its own module instead: a host
// that frees the library without CloseHW leaves it loaded until the thread
// has ended, and the thread gives the reference back as it ends, from code
// that is not the library's. Elsewhere the library's unload ends the thread
// itself (plugin/unload.h), and these do nothing.
//
// Threads: holdLibrary and releaseLibraryHold on host threads (the one that
// starts the thread, the one that has joined it); leaveThreadReleasingLibrary
// on the acquisition thread. One file per platform: library_hold_win32.cpp,
// library_hold_posix.cpp.
#pragma once

namespace vqr {

// Takes the hold, before the thread is created. False when it cannot be
// taken; the thread must then not start.
bool holdLibrary();

// Gives the hold back: the thread was not created, or has been joined.
void releaseLibraryHold();

// The acquisition thread's last act when nobody will join it before the
// host may unload the library: gives the hold back and ends the thread
// without returning into the library's code. Returns where there is no
// hold (the thread then ends as usual).
void leaveThreadReleasingLibrary();

}  // namespace vqr
