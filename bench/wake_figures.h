// SPDX-License-Identifier: MIT
// The acquisition thread's figures while the receiver streams band B in
// real time, each beside its limit: CPU time per second of stream, how late
// the thread takes a completed read (median, 99th percentile), and its
// context switches per second. The thread is found from inside the host
// callback, which runs on it; the read timings come from the simulated
// world (sim::takeReadTimings).
#pragma once

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/cpu_seconds.h"
#include "sim/sim.h"

namespace vqr::bench {

// CPU seconds of the acquisition thread per second of stream.
inline constexpr double ACQUISITION_CPU_LIMIT = 0.005;
// From a read's completion to the thread taking it, in microseconds.
inline constexpr double NOTICE_MEDIAN_LIMIT_US = 50.0;
inline constexpr double NOTICE_P99_LIMIT_US = 1000.0;

// The q-quantile (0..1) by nearest rank; 0 for no values.
inline double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(q * static_cast<double>(values.size()));
    const std::size_t index = rank < 1.0 ? 0 : static_cast<std::size_t>(rank) - 1;
    return values[std::min(index, values.size() - 1)];
}

// The thread that runs the host callback, recorded by its first call.
class CallbackThread {
public:
    // On the callback's thread.
    void note() {
        if (tid_.load(std::memory_order_acquire) != 0) return;
        pthread_getcpuclockid(pthread_self(), &clock_);
        tid_.store(gettid(), std::memory_order_release);
    }
    bool known() const { return tid_.load(std::memory_order_acquire) != 0; }
    void forget() { tid_.store(0, std::memory_order_release); }

    double cpuSeconds() const { return known() ? vqr::bench::cpuSeconds(clock_) : 0.0; }

    // Voluntary and involuntary context switches so far; 0 when unknown.
    double contextSwitches() const {
        if (!known()) return 0.0;
        const std::string path = "/proc/self/task/" + std::to_string(tid_.load()) + "/status";
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (f == nullptr) return 0.0;
        double total = 0.0;
        char line[256];
        while (std::fgets(line, sizeof line, f) != nullptr) {
            long n = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
                total += static_cast<double>(n);
        }
        std::fclose(f);
        return total;
    }

private:
    std::atomic<pid_t> tid_{0};
    clockid_t clock_{};
};

// One measured stretch of real-time streaming: what the thread used over
// it, and the timings of the reads requeued in it.
struct WakeSample {
    double seconds = 0.0;
    double cpu = 0.0;
    double switches = 0.0;
    std::vector<double> noticedUs;
    std::vector<double> requeuedUs;
};

class WakeMeter {
public:
    explicit WakeMeter(const CallbackThread& thread) : thread_(thread) {}

    // Starts a stretch: what came before is not counted.
    void begin() {
        sim::timeReads(true);
        sim::takeReadTimings();
        cpu_ = thread_.cpuSeconds();
        switches_ = thread_.contextSwitches();
    }
    void end(double seconds) {
        total_.seconds += seconds;
        total_.cpu += thread_.cpuSeconds() - cpu_;
        total_.switches += thread_.contextSwitches() - switches_;
        for (const sim::ReadTiming& t : sim::takeReadTimings()) {
            total_.noticedUs.push_back(1e6 * t.noticed);
            total_.requeuedUs.push_back(1e6 * t.requeued);
        }
    }

    // Runs the benchmark's iterations, each a metered stretch of 500 ms of
    // stream, and returns the samples per second that `delivered` counted
    // meanwhile.
    double meterIterations(benchmark::State& st, const std::atomic<std::uint64_t>& delivered) {
        double seconds = 0.0;
        std::uint64_t samples = 0;
        for (auto _ : st) {
            begin();
            const std::uint64_t before = delivered.load();
            const auto start = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            end(elapsed);
            samples += delivered.load() - before;
            seconds += elapsed;
            st.SetIterationTime(elapsed);
        }
        return seconds > 0.0 ? static_cast<double>(samples) / seconds : 0.0;
    }

    // The thread's figures. With `noticeLimits`, the notice figures are
    // the thread's own and stand beside their limits; without, `noticed`
    // is a platform layer's below the plug-in, and only the requeue
    // figures (the plug-in's next read reaching the receiver) are given.
    void report(benchmark::State& st, bool noticeLimits) const {
        const double cpu = total_.seconds > 0.0 ? total_.cpu / total_.seconds : 0.0;
        st.counters["acq_cpu_s_per_s"] = cpu;
        st.counters["acq_cpu_limit"] = ACQUISITION_CPU_LIMIT;
        st.counters["acq_switches_per_s"] = total_.seconds > 0.0 ? total_.switches / total_.seconds : 0.0;
        st.counters["reads"] = static_cast<double>(total_.noticedUs.size());
        int met = cpu <= ACQUISITION_CPU_LIMIT ? 1 : 0;
        if (noticeLimits) {
            const double median = quantile(total_.noticedUs, 0.5);
            const double p99 = quantile(total_.noticedUs, 0.99);
            st.counters["notice_p50_us"] = median;
            st.counters["notice_p50_limit_us"] = NOTICE_MEDIAN_LIMIT_US;
            st.counters["notice_p99_us"] = p99;
            st.counters["notice_p99_limit_us"] = NOTICE_P99_LIMIT_US;
            met += (median <= NOTICE_MEDIAN_LIMIT_US ? 1 : 0) + (p99 <= NOTICE_P99_LIMIT_US ? 1 : 0);
        }
        st.counters["requeue_p50_us"] = quantile(total_.requeuedUs, 0.5);
        st.counters["requeue_p99_us"] = quantile(total_.requeuedUs, 0.99);
        st.counters["limits_met"] = met;
        st.counters["limits"] = noticeLimits ? 3 : 1;
        if (total_.noticedUs.empty()) st.SkipWithError("no read was timed");
    }

private:
    const CallbackThread& thread_;
    double cpu_ = 0.0;
    double switches_ = 0.0;
    WakeSample total_;
};

}  // namespace vqr::bench
