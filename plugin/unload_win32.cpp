// SPDX-License-Identifier: MIT
// Nothing is registered for the unload on Windows. A DLL's unload and the
// process's exit run its exit handlers under the loader lock, where joining
// the acquisition thread would wait for ever: the thread cannot end without
// that lock. The thread holds the library loaded instead
// (stream/library_hold.h), so a FreeLibrary without CloseHW does not unload
// it; at the process's exit the system has ended the thread before the
// library's objects are destroyed, and it closes the handles itself.
//
// Threads: none of its own.
#include "plugin/unload.h"

namespace vqr {

void arrangeCloseAtUnload() {}

}  // namespace vqr
