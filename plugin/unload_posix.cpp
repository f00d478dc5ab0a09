// SPDX-License-Identifier: MIT
// The library's unload and the process's exit end an open session. Both run
// the exit handlers that the library's objects with static storage
// registered as they were made (dlclose those of the library alone, exit()
// all of them), last made first. The object here is made when the first
// acquisition thread runs, so its destructor runs before the objects that
// existed by then are destroyed: the receiver state, the transport's, and
// (in the simulated library) the simulated receiver's, which the open
// made. A destructor function of the library would run only after them at
// exit(); an atexit handler may be taken for the whole process's (the
// sanitizers' own atexit does so) and not run at dlclose at all.
//
// Threads: the opening host thread makes it; the unloading or exiting
// thread destroys it.
#include "plugin/unload.h"

#include "plugin/no_throw.h"

namespace vqr {

namespace {

// Closes an open session when it is destroyed. Nothing may leave a
// destructor that runs at the exit.
struct CloseAtUnload {
    ~CloseAtUnload() { withoutThrowing(closeAtUnload); }
};

}  // namespace

void arrangeCloseAtUnload() { static CloseAtUnload closer; }

}  // namespace vqr
