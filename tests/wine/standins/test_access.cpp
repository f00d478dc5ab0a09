// SPDX-License-Identifier: MIT
// What the session host may ask the stand-in's world beside the platform
// calls: its handle and record counters, the stand-in's own uses of freed
// interface handles counted among the calls with a handle that is not open.
#include "tests/wine/standins/standin.h"

#include "sim/sim.h"

extern "C" {

void WINAPI VqrStandIn_Counters(vqr::sim::Counters* counters) {
    *counters = vqr::sim::counters();
    counters->unknownHandleCalls += vqr::standin::freedHandleUses();
}

}  // extern "C"
