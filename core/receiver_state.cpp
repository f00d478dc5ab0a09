// SPDX-License-Identifier: MIT
#include "core/receiver_state.h"

#include <new>

namespace vqr {

ReceiverState state;

void resetReceiverStateForTests() {
    // The default member initialisers are the values at load; rebuilding the
    // record in place applies all of them at once.
    state.~ReceiverState();
    new (&state) ReceiverState();
}

}  // namespace vqr
