// SPDX-License-Identifier: MIT
// readStream throughput through the SoapySDR module, CF32 and CS16, with the
// simulated receiver in free pacing replaying prepared band B bytes, beside
// the plug-in's own delivery rate: measured in the same run into the
// module's callback, and with the plug-in alone delivering to a callback
// that only counts (kept from BM_PluginDelivery, which runs first). Each
// benchmark loads a fresh copy of the simulated library (the receiver reads
// its scenario once per loaded library).
//
// BM_HandOverCopy is the floor that explains the limit: the one copy of a
// block that the hand-over must make inside the callback (the plug-in reuses
// its buffer once the callback returns), timed on its own and with a reader
// on another core, for each core the reader may run on.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <SoapySDR/Formats.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "bench/cpu_seconds.h"
#include "extio_client/band_block.h"
#include "extio_client/receiver_open.h"
#include "soapy/receiver_device.h"

namespace {

namespace fs = std::filesystem;
constexpr auto SLICE = std::chrono::milliseconds(200);

// The run's folder of library copies and scenario, removed when the
// program ends (a loaded library's file may go while it stays mapped).
struct RunFolder {
    fs::path path;
    ~RunFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// A fresh copy of the simulated library that replays band B noise-like bytes
// (no marker groups) as fast as they are read.
std::string freshSimulatedLibrary() {
    static int copies = 0;
    static const RunFolder folder{fs::temp_directory_path() / ("vqr_soapy_bench_" + std::to_string(getpid()))};
    const fs::path& dir = folder.path;
    fs::create_directories(dir);
    std::vector<char> bytes(98'304 * 4);
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<char>(random() & 0x3F);
    std::ofstream(dir / "replay.bin", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::ofstream(dir / "scenario.json")
        << R"({"pacing": "free", "signal": {"source": "replay", "replayFile": "replay.bin"}})";
    setenv("VQR_SIM_SCENARIO", (dir / "scenario.json").c_str(), 1);
    const fs::path library = dir / ("libvqr2710_sim_" + std::to_string(copies++) + ".so");
    fs::copy_file(VQR_SIM_PLUGIN, library, fs::copy_options::overwrite_existing);
    return library.string();
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// CPU time of the calling thread: the reader's own cost, whichever cores it gets.
using vqr::bench::threadCpuSeconds;

// The plug-in alone's rate, from BM_PluginDelivery in this process (0: not run).
double pluginAloneRate = 0.0;

std::atomic<std::uint64_t> counted{0};
void EXTIO_CALL countBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    counted.fetch_add(vqrhost::BLOCK_SAMPLES, std::memory_order_relaxed);
}

// The plug-in alone: its blocks go to a callback that only counts.
void BM_PluginDelivery(benchmark::State& st) {
    vqrhost::Receiver rx = vqrhost::loadReceiver(freshSimulatedLibrary());
    rx.session->registerCallback(countBlock);
    if (!rx.session->open()) {
        st.SkipWithError("no simulated receiver");
        return;
    }
    const auto block = vqrhost::defaultBandBlock(false);
    rx.session->command(vqrhost::CMD_WRITE_REGISTER_BLOCK, block.data(), block.size(),
                        static_cast<std::int32_t>(block.size()));
    rx.session->start(0);
    std::uint64_t samples = 0;
    double total = 0.0;
    for (auto _ : st) {
        const std::uint64_t before = counted.load();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(SLICE);
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        samples += counted.load() - before;
        total += elapsed;
        st.SetIterationTime(elapsed);
    }
    rx.session->close();
    const double rate = static_cast<double>(samples) / total;
    pluginAloneRate = rate;
    st.counters["plugin_Sps"] = rate;
    st.counters["block_us"] = 1e6 * vqrhost::BLOCK_SAMPLES / rate;
    st.counters["vs_band_B"] = rate / vqr::BAND_B_SAMPLE_RATE;
}

// The module: an application thread reading MTU-sized pieces as fast as it can.
void BM_ReadStream(benchmark::State& st, const char* format) {
    vqrsoapy::ReceiverDevice device(SoapySDR::Kwargs{{"plugin", freshSimulatedLibrary()}});
    SoapySDR::Stream* stream = device.setupStream(SOAPY_SDR_RX, format, {0}, {});
    std::vector<std::complex<float>> buffer(device.getStreamMTU(stream));
    void* buffs[] = {buffer.data()};
    device.activateStream(stream, 0, 0, 0);
    auto delivered = [&] { return std::stoull(device.readSensor("blocks_delivered")) * vqrhost::BLOCK_SAMPLES; };
    std::uint64_t read = 0, fed = 0, overflows = 0;
    double total = 0.0, readerCpu = 0.0;
    for (auto _ : st) {
        const std::uint64_t fedBefore = delivered();
        const double cpuBefore = threadCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + SLICE;
        while (std::chrono::steady_clock::now() < end) {
            int flags = 0;
            long long timeNs = 0;
            const int r = device.readStream(stream, buffs, buffer.size(), flags, timeNs, 100'000);
            if (r > 0) read += static_cast<std::uint64_t>(r);
            if (r == SOAPY_SDR_OVERFLOW) ++overflows;
        }
        const double elapsed = seconds(std::chrono::steady_clock::now() - start);
        readerCpu += threadCpuSeconds() - cpuBefore;
        fed += delivered() - fedBefore;
        total += elapsed;
        st.SetIterationTime(elapsed);
    }
    device.deactivateStream(stream, 0, 0);
    device.closeStream(stream);
    const double rate = static_cast<double>(read) / total;
    st.counters["read_Sps"] = rate;
    st.counters["delivered_Sps"] = static_cast<double>(fed) / total;
    st.counters["read_vs_delivered"] = fed ? static_cast<double>(read) / static_cast<double>(fed) : 0.0;
    st.counters["read_vs_plugin_alone"] = pluginAloneRate > 0 ? rate / pluginAloneRate : 0.0;
    st.counters["vs_band_B"] = rate / vqr::BAND_B_SAMPLE_RATE;
    st.counters["overflows"] = static_cast<double>(overflows);
    st.counters["reader_cpu_us_per_block"] =
        read ? 1e6 * readerCpu * vqrhost::BLOCK_SAMPLES / static_cast<double>(read) : 0.0;
}

void pinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Microseconds per block that a writer spends copying blocks into a ring of
// buffers that a reader, pinned to `readerCpu` (or left to the scheduler:
// -1), copies out again as readStream does; the writer on `writerCpu`.
double handOverCopyMicros(int writerCpu, int readerCpu) {
    constexpr std::size_t FLOATS = 2 * vqrhost::BLOCK_SAMPLES;
    constexpr std::size_t RING = 8;
    constexpr long BLOCKS = 2000;
    std::vector<float> source(FLOATS, 0.25f), out(FLOATS);
    std::vector<std::vector<float>> ring(RING, std::vector<float>(FLOATS));
    std::atomic<long> written{0}, taken{0};
    std::thread reader([&] {
        if (readerCpu >= 0) pinTo(readerCpu);
        for (long b = 0; b < BLOCKS; ++b) {
            while (written.load() <= b) {
            }
            std::memcpy(out.data(), ring[static_cast<std::size_t>(b) % RING].data(), FLOATS * sizeof(float));
            taken.store(b + 1);
        }
    });
    if (writerCpu >= 0) pinTo(writerCpu);
    double copying = 0.0;
    for (long b = 0; b < BLOCKS; ++b) {
        while (b - taken.load() >= static_cast<long>(RING) - 1) {
        }
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(ring[static_cast<std::size_t>(b) % RING].data(), source.data(), FLOATS * sizeof(float));
        copying += seconds(std::chrono::steady_clock::now() - start);
        written.store(b + 1);
    }
    reader.join();
    return 1e6 * copying / BLOCKS;
}

// The same copy with nobody reading the buffer: what one copy costs at best.
double warmCopyMicros() {
    constexpr std::size_t FLOATS = 2 * vqrhost::BLOCK_SAMPLES;
    constexpr int BLOCKS = 2000;
    std::vector<float> source(FLOATS, 0.25f), target(FLOATS);
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < BLOCKS; ++b) {
        std::memcpy(target.data(), source.data(), FLOATS * sizeof(float));
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    return 1e6 * seconds(std::chrono::steady_clock::now() - start) / BLOCKS;
}

// The floor under the module's rate: the acquisition thread delivers one
// block in the plug-in alone's time plus the hand-over's copy, whose cost
// depends on whether the reader's core shares a cache with the writer's.
// near/far: the cheapest and dearest reader core, the writer pinned to the
// first core allowed; placed: both left to the scheduler, as in a real run.
void BM_HandOverCopy(benchmark::State& st) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    }
    double warm = 0.0, placed = 0.0, nearest = 0.0, farthest = 0.0;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        warm = warmCopyMicros();
        placed = handOverCopyMicros(-1, -1);
        nearest = 1e9;
        farthest = 0.0;
        std::thread writer([&] {
            for (std::size_t i = 1; i < cpus.size(); ++i) {
                const double us = handOverCopyMicros(cpus[0], cpus[i]);
                nearest = std::min(nearest, us);
                farthest = std::max(farthest, us);
            }
        });
        writer.join();
        if (cpus.size() < 2) nearest = farthest = placed;
        st.SetIterationTime(seconds(std::chrono::steady_clock::now() - start));
    }
    st.counters["copy_warm_us"] = warm;
    st.counters["copy_placed_us"] = placed;
    st.counters["copy_near_us"] = nearest;
    st.counters["copy_far_us"] = farthest;
    if (pluginAloneRate > 0) {
        // The best rate the module can keep, and its share of the plug-in alone.
        const double alone = 1e6 * vqrhost::BLOCK_SAMPLES / pluginAloneRate;
        auto ceiling = [&](double copy) { return 1e6 * vqrhost::BLOCK_SAMPLES / (alone + copy); };
        st.counters["ceiling_near_Sps"] = ceiling(nearest);
        st.counters["ceiling_far_Sps"] = ceiling(farthest);
        st.counters["warm_vs_plugin_alone"] = ceiling(warm) / pluginAloneRate;
        st.counters["near_vs_plugin_alone"] = ceiling(nearest) / pluginAloneRate;
        st.counters["far_vs_plugin_alone"] = ceiling(farthest) / pluginAloneRate;
    }
}

BENCHMARK(BM_PluginDelivery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_HandOverCopy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ReadStream, CF32, SOAPY_SDR_CF32)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ReadStream, CS16, SOAPY_SDR_CS16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
