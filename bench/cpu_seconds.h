// SPDX-License-Identifier: MIT
// CPU time as the benchmarks read it, in seconds: of the calling thread, of
// the whole process, or of any thread through its CPU clock.
#pragma once

#include <time.h>

namespace vqr::bench {

inline double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double threadCpuSeconds() { return cpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

inline double processCpuSeconds() { return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }

}  // namespace vqr::bench
