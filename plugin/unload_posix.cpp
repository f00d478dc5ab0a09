// SPDX-License-Identifier: MIT
// The library's unload and the process's exit end an open session. Both run
// the exit handlers that the library registered (dlclose those of the
// library alone, exit() all of them), last registered first, and each
// object with static storage is destroyed by a handler registered when it
// was made. Registered once the first acquisition thread runs, closeAtUnload
// thus runs before the objects that existed by then are destroyed: the
// receiver state, the transport's and (in the simulated library) the
// simulated receiver's, which the open made. A destructor function of the
// library would run only after them at exit().
//
// Threads: the opening host thread registers; the unloading or exiting
// thread runs the handler.
#include "plugin/unload.h"

#include <cstdlib>
#include <mutex>

#include "plugin/no_throw.h"

namespace vqr {

namespace {

// Nothing may leave an exit handler.
void closeWhenUnloaded() { withoutThrowing(closeAtUnload); }

}  // namespace

void arrangeCloseAtUnload() {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(closeWhenUnloaded); });
}

}  // namespace vqr
