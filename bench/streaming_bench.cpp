// SPDX-License-Identifier: MIT
// Streaming headroom: the ring and the decoder delivering to a callback that
// only counts, against the simulated receiver completing reads as fast as
// the ring takes them, beside the 6,144,000 samples per second that band B
// needs; and the acquisition thread at band B's real rate: its CPU time per
// second of stream, how soon it takes each completed read and its context
// switches, each beside its limit (bench/wake_figures.h). At that rate the
// reads either complete as the simulated receiver's own pacing says (on
// whichever thread asks: the ring's own) or are completed by another thread
// of the benchmark, as a platform completes transfers. Beside them the
// floor of such a thread on this machine: one that does nothing but wait,
// with the same bound, for an event made every 4 ms.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <stop_token>
#include <thread>

#include "bench/wake_figures.h"
#include "core/receiver_state.h"
#include "plugin/exports.h"
#include "plugin/extended_commands.h"
#include "sim/sim.h"

namespace {

std::atomic<std::uint64_t> samplesDelivered{0};
vqr::bench::CallbackThread acquisitionThread;

void EXTIO_CALL countBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    acquisitionThread.note();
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
    acquisitionThread.forget();
    SetCallbackVorn(countBlock);
    if (!OpenHW()) return false;
    std::uint8_t block[7] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::int32_t length = 7;
    Cmd_ExtIO(vqr::CMD_WRITE_REGISTER_BLOCK, block, &length);
    StartHW(0);
    return true;
}

// Band B bytes take this long to arrive for one read: 98,304 bytes at
// 6,144,000 samples of 4 bytes per second.
constexpr std::chrono::microseconds BAND_B_READ_TIME{4000};

// Completes the oldest outstanding read every BAND_B_READ_TIME on a steady
// schedule, from its own thread (the world in manual pacing).
class DeliveringReceiver {
public:
    DeliveringReceiver()
        : thread_([](std::stop_token stop) {
              auto next = std::chrono::steady_clock::now();
              while (!stop.stop_requested()) {
                  next += BAND_B_READ_TIME;
                  std::this_thread::sleep_until(next);
                  vqr::sim::completeRead();
              }
          }) {}

private:
    std::jthread thread_;
};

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

// The acquisition thread while band B streams at the receiver's own rate,
// the simulated transfers' cost included and the stream's first fill left
// out.
void BM_RealTimeBandBAcquisition(benchmark::State& st) {
    if (!openBandB(vqr::sim::Pacing::RealTime)) {
        st.SkipWithError("no simulated receiver");
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    vqr::bench::WakeMeter meter(acquisitionThread);
    const double rate = meter.meterIterations(st, samplesDelivered);
    StopHW();
    CloseHW();
    st.counters["samples_per_s"] = rate;
    meter.report(st, true);
}
BENCHMARK(BM_RealTimeBandBAcquisition)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// The same rate with each read completed by another thread, as a platform
// completes a transfer: the figures then say how soon the ring takes a
// completion that it did not make itself.
void BM_DeliveredBandBAcquisition(benchmark::State& st) {
    if (!openBandB(vqr::sim::Pacing::Manual)) {
        st.SkipWithError("no simulated receiver");
        return;
    }
    double rate = 0.0;
    {
        DeliveringReceiver receiver;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        vqr::bench::WakeMeter meter(acquisitionThread);
        rate = meter.meterIterations(st, samplesDelivered);
        meter.report(st, true);
    }
    StopHW();
    CloseHW();
    st.counters["samples_per_s"] = rate;
}
BENCHMARK(BM_DeliveredBandBAcquisition)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// A thread that only waits, at most `bound` ms at a time, for an event that
// another thread makes every BAND_B_READ_TIME: what the waits and wake-ups
// alone cost here, without the ring, the decoder or the simulator.
void BM_BoundedWaitFloor(benchmark::State& st) {
    const std::chrono::milliseconds bound(st.range(0));
    std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t events = 0;
    std::atomic<bool> measuring{true};
    std::atomic<double> cpu{0.0};
    std::atomic<std::uint64_t> wakes{0};
    std::jthread waiter([&] {
        const double start = vqr::bench::threadCpuSeconds();
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        while (measuring.load()) {
            changed.wait_for(lock, bound, [&] { return events != seen; });
            seen = events;
            wakes.fetch_add(1);
        }
        cpu = vqr::bench::threadCpuSeconds() - start;
    });
    std::jthread maker([&](std::stop_token stop) {
        auto next = std::chrono::steady_clock::now();
        while (!stop.stop_requested()) {
            next += BAND_B_READ_TIME;
            std::this_thread::sleep_until(next);
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++events;
            }
            changed.notify_all();
        }
    });
    double seconds = 0.0;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        seconds += elapsed;
        st.SetIterationTime(elapsed);
    }
    maker.request_stop();
    maker.join();
    measuring = false;
    changed.notify_all();
    waiter.join();
    // The waiter's time also covers the set-up and the end, a few ms.
    st.counters["wait_cpu_s_per_s"] = cpu.load() / seconds;
    st.counters["wakes_per_s"] = static_cast<double>(wakes.load()) / seconds;
}
BENCHMARK(BM_BoundedWaitFloor)->Arg(1)->Arg(20)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
