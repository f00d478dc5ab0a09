// SPDX-License-Identifier: MIT
// Streaming headroom: the ring and the decoder delivering to a callback that
// only counts, against the simulated receiver completing reads as fast as
// the ring takes them, beside the 6,144,000 samples per second that band B
// needs; and the acquisition thread's CPU time per second of real-time
// band B stream.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "bench/cpu_seconds.h"
#include "core/receiver_state.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"

namespace {


std::atomic<std::uint64_t> samplesDelivered{0};

void EXTIO_CALL countBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    samplesDelivered.fetch_add(vqr::BLOCK_SAMPLES, std::memory_order_relaxed);
}

// Band B noise-like bytes without marker groups, so the figure is the plain
// stream's.
std::vector<std::uint8_t> replayBytes() {
    std::vector<std::uint8_t> bytes(vqr::READ_SIZE * 4);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random() & 0x3F);
    return bytes;
}

bool openBandB(vqr::sim::Pacing pacing) {
    vqr::sim::Scenario s = vqr::sim::defaultScenario();
    s.signal.source = vqr::sim::SignalSource::Replay;
    s.signal.replay = replayBytes();
    s.pacing = pacing;
    vqr::sim::reset(s);
    SetCallbackVorn(countBlock);
    if (!OpenHW()) return false;
    std::uint8_t block[7] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::int32_t length = 7;
    Cmd_ExtIO(vqr::CMD_WRITE_REGISTER_BLOCK, block, &length);
    StartHW(0);
    return true;
}

// CPU time of the acquisition thread, 0 when its clock cannot be read.
double acquisitionCpuSeconds() {
    clockid_t clock;
    if (pthread_getcpuclockid(vqr::state.acquisitionThread.native_handle(), &clock) != 0) return 0.0;
    return vqr::bench::cpuSeconds(clock);
}

void BM_StreamingHeadroom(benchmark::State& st) {
    if (!openBandB(vqr::sim::Pacing::Free)) {
        st.SkipWithError("no simulated receiver");
        return;
    }
    std::uint64_t samples = 0;
    double seconds = 0.0;
    for (auto _ : st) {
        const std::uint64_t before = samplesDelivered.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        samples += samplesDelivered.load() - before;
        seconds += elapsed;
        st.SetIterationTime(elapsed);
    }
    StopHW();
    CloseHW();
    const double rate = static_cast<double>(samples) / seconds;
    st.counters["samples_per_s"] = rate;
    st.counters["needed_per_s"] = vqr::BAND_B_SAMPLE_RATE;
    st.counters["headroom"] = rate / vqr::BAND_B_SAMPLE_RATE;
}
BENCHMARK(BM_StreamingHeadroom)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_RealTimeBandBCpu(benchmark::State& st) {
    if (!openBandB(vqr::sim::Pacing::RealTime)) {
        st.SkipWithError("no simulated receiver");
        return;
    }
    double cpu = 0.0;
    double seconds = 0.0;
    std::uint64_t samples = 0;
    for (auto _ : st) {
        const double cpuBefore = acquisitionCpuSeconds();
        const std::uint64_t before = samplesDelivered.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += acquisitionCpuSeconds() - cpuBefore;
        samples += samplesDelivered.load() - before;
        seconds += elapsed;
        st.SetIterationTime(elapsed);
    }
    StopHW();
    CloseHW();
    st.counters["thread_cpu_s_per_stream_s"] = cpu / seconds;
    st.counters["samples_per_s"] = static_cast<double>(samples) / seconds;
}
BENCHMARK(BM_RealTimeBandBCpu)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
