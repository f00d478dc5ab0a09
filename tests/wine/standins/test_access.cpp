// What the session host may ask the stand-in's world beside the platform
// calls: its handle and record counters.
#include "tests/wine/standins/standin.h"

#include "sim/sim.h"

extern "C" {

void WINAPI VqrStandIn_Counters(vqr::sim::Counters* counters) { *counters = vqr::sim::counters(); }

}  // extern "C"
