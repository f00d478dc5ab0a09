// SPDX-License-Identifier: MIT
// Where a two-CPU benchmark runs its threads: the writer (an acquisition
// thread, or its model) on the first CPU the process may use, the reader
// on the second, so that a hand-over crosses between two CPUs as it does
// in a host. Run such a benchmark with two CPUs (taskset -c A,B); with
// one, both threads share it. Linux only.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <vector>

namespace vqr::bench {

// The CPUs that the process may use, lowest first.
inline std::vector<int> allowedCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    }
    return cpus;
}

// The calling thread, from now on on `cpu` alone.
inline void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

struct Placement {
    int writer;
    int reader;
};

inline Placement placement() {
    const std::vector<int> cpus = allowedCpus();
    return {cpus.front(), cpus.size() > 1 ? cpus[1] : cpus.front()};
}

}  // namespace vqr::bench
