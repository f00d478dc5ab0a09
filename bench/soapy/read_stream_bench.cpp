// SPDX-License-Identifier: MIT
// Free-pacing throughput through the SoapySDR module, with the simulated
// receiver replaying prepared band B bytes as fast as they are read, beside
// the bound that the hand-over cannot beat, measured in the same rounds:
// the plug-in alone (its blocks going to a callback that only counts) plus
// one copy of each block into a buffer that a reader on the other core then
// takes out. That copy is the one the hand-over must make inside the
// callback, since the plug-in reuses its buffer once the callback returns.
//
// Beside the bound, a real peer: a host that loads the plug-in (a receiver
// of its own) and copies each block once, inside its own callback, into
// buffers of its own; what it takes is what a host that keeps the samples
// reaches at best.
//
// The module is read four ways: readStream in CF32, direct buffer access
// in CF32 (the reader touching every cache line of each piece, as any
// reader of the samples must), readStream in CS16 (whose conversion
// makes the reader the slower side), and readStream in CF32 in pieces of
// SoapyRemote's packet size (what each call costs the reader). Each ratio
// is a round's rate over that round's bound, or that round's one-copy
// host; the figures are medians over the rounds, whose measurements run in
// an order that rotates from round to round, so that the machine's load
// weighs on all of them alike.
//
// Placement: the plug-ins' acquisition threads run on the first CPU the
// process may use, every reader on the second. Run it with two CPUs
// (taskset -c A,B; bench/run_benchmarks.py does); with one, both share it.
#include <benchmark/benchmark.h>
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
#include <functional>
#include <random>
#include <thread>

#include "bench/cpu_placement.h"
#include "bench/cpu_seconds.h"
#include "bench/run_folder.h"
#include "bench/statistics.h"
#include "extio_client/band_block.h"
#include "extio_client/receiver_open.h"
#include "soapy/receiver_device.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr auto SLICE = std::chrono::milliseconds(200);   // one measurement
constexpr auto SETTLE = std::chrono::milliseconds(20);   // after a start, not measured
constexpr double TARGET = 0.95;                          // of the bound, in CF32
constexpr double HOST_TARGET = 0.9;                      // of the one-copy host, in CF32
constexpr double BLOCK = extio_client::BLOCK_SAMPLES;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

using vqr::bench::median;
using vqr::bench::pinTo;
using vqr::bench::placement;

// A fresh copy of the simulated library (each copy is a receiver of its
// own) that replays band B noise-like bytes, without marker groups, as fast
// as they are read.
std::string freshSimulatedLibrary() {
    static int copies = 0;
    // The run's library copies and scenario.
    static const vqr::bench::RunFolder folder("vqr_soapy_bench_");
    const fs::path& dir = folder.path;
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

// --- The plug-in alone ---

std::atomic<std::uint64_t> counted{0};
void EXTIO_CALL countBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    counted.fetch_add(1, std::memory_order_relaxed);
}

// Microseconds per block that the plug-in alone takes over one slice.
double pluginAloneMicros(extio_client::ReceiverSession& session) {
    session.start(0);
    std::this_thread::sleep_for(SETTLE);
    const std::uint64_t before = counted.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(SLICE);
    const std::uint64_t blocks = counted.load() - before;
    const double elapsed = seconds(Clock::now() - start);
    session.stop();
    return blocks ? 1e6 * elapsed / static_cast<double>(blocks) : 0.0;
}

// --- A host that copies each block once ---

// The host's own buffers, into which its callback copies each block: the
// least any host that keeps the samples does.
constexpr std::size_t HOST_RING = 8;
std::vector<std::vector<float>> hostRing;
std::size_t hostNext = 0;
std::atomic<std::uint64_t> hostCopied{0};
void EXTIO_CALL copyBlock(std::int32_t, std::int32_t, float, float* iq, std::uint8_t*) {
    std::vector<float>& into = hostRing[hostNext];
    hostNext = (hostNext + 1) % HOST_RING;
    std::memcpy(into.data(), iq, into.size() * sizeof(float));
    hostCopied.fetch_add(1, std::memory_order_relaxed);
}

// Complex samples per second that the one-copy host takes over one slice.
double oneCopyHostRate(extio_client::ReceiverSession& session) {
    session.start(0);
    std::this_thread::sleep_for(SETTLE);
    const std::uint64_t before = hostCopied.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(SLICE);
    const std::uint64_t blocks = hostCopied.load() - before;
    const double elapsed = seconds(Clock::now() - start);
    session.stop();
    return BLOCK * static_cast<double>(blocks) / elapsed;
}

// --- The one copy ---

// Microseconds per block that a writer on `writerCpu` spends copying blocks
// into a ring of buffers from which a reader on `readerCpu` copies each out
// again, as readStream does.
double handOverCopyMicros(int writerCpu, int readerCpu) {
    constexpr std::size_t FLOATS = 2 * extio_client::BLOCK_SAMPLES;
    constexpr std::size_t RING = 8;
    constexpr long BLOCKS = 2000;
    std::vector<float> source(FLOATS, 0.25f), out(FLOATS);
    std::vector<std::vector<float>> ring(RING, std::vector<float>(FLOATS));
    std::atomic<long> written{0}, taken{0};
    double copying = 0.0;
    std::thread reader([&] {
        pinTo(readerCpu);
        for (long b = 0; b < BLOCKS; ++b) {
            while (written.load() <= b) {
            }
            std::memcpy(out.data(), ring[static_cast<std::size_t>(b) % RING].data(), FLOATS * sizeof(float));
            taken.store(b + 1);
        }
    });
    std::thread writer([&] {
        pinTo(writerCpu);
        for (long b = 0; b < BLOCKS; ++b) {
            while (b - taken.load() >= static_cast<long>(RING) - 1) {
            }
            const auto start = Clock::now();
            std::memcpy(ring[static_cast<std::size_t>(b) % RING].data(), source.data(), FLOATS * sizeof(float));
            copying += seconds(Clock::now() - start);
            written.store(b + 1);
        }
    });
    writer.join();
    reader.join();
    return 1e6 * copying / BLOCKS;
}

// The same copy into a buffer that nobody reads: what one copy costs at best.
double warmCopyMicros(int cpu) {
    constexpr std::size_t FLOATS = 2 * extio_client::BLOCK_SAMPLES;
    constexpr int BLOCKS = 2000;
    double micros = 0.0;
    std::thread([&] {
        pinTo(cpu);
        std::vector<float> source(FLOATS, 0.25f), target(FLOATS);
        const auto start = Clock::now();
        for (int b = 0; b < BLOCKS; ++b) {
            std::memcpy(target.data(), source.data(), FLOATS * sizeof(float));
            benchmark::DoNotOptimize(target.data());
            benchmark::ClobberMemory();
        }
        micros = 1e6 * seconds(Clock::now() - start) / BLOCKS;
    }).join();
    return micros;
}

// --- The module ---

struct ModuleSlice {
    double rate = 0.0;           // complex samples per second taken by the reader
    double readerCpuUs = 0.0;    // reader thread's CPU time per block taken
    double overflows = 0.0;
    double callsPerS = 0.0;      // readStream or acquire calls per second
    double cpuNsPerCall = 0.0;   // reader thread's CPU time per call
};

// SoapyRemote's packets: a UDP datagram of CF32 samples, about 34,500
// readStream calls per second at band B.
constexpr std::size_t PACKET_SAMPLES = 178;

// One slice of an application thread taking the stream as fast as it can:
// readStream into a buffer of `samples` (0: the MTU), or direct access.
ModuleSlice moduleSlice(vqrsoapy::ReceiverDevice& device, const char* format, bool direct, std::size_t samples = 0) {
    SoapySDR::Stream* stream = device.setupStream(SOAPY_SDR_RX, format, {0}, {});
    std::vector<std::complex<float>> buffer(samples ? samples : device.getStreamMTU(stream));
    void* buffs[] = {buffer.data()};
    float touched = 0.0f;
    std::uint64_t taken = 0, overflows = 0, calls = 0;
    auto take = [&] {
        int flags = 0;
        long long timeNs = 0;
        int r = 0;
        if (direct) {
            std::size_t handle = 0;
            const void* pieces[] = {nullptr};
            r = device.acquireReadBuffer(stream, handle, pieces, flags, timeNs, 100'000);
            if (r > 0) {
                // One value of every cache line: each line comes over from
                // the acquisition thread's core, as for any reader.
                const auto* iq = static_cast<const float*>(pieces[0]);
                for (std::size_t k = 0; k < 2 * static_cast<std::size_t>(r); k += 16) touched += iq[k];
                device.releaseReadBuffer(stream, handle);
            }
        } else {
            r = device.readStream(stream, buffs, buffer.size(), flags, timeNs, 100'000);
        }
        if (r > 0) taken += static_cast<std::uint64_t>(r);
        if (r == SOAPY_SDR_OVERFLOW) ++overflows;
        ++calls;
    };
    device.activateStream(stream, 0, 0, 0);
    for (auto settle = Clock::now() + SETTLE; Clock::now() < settle;) take();
    taken = overflows = calls = 0;
    const double cpuBefore = vqr::bench::threadCpuSeconds();
    const auto start = Clock::now();
    for (const auto end = start + SLICE; Clock::now() < end;) take();
    const double elapsed = seconds(Clock::now() - start);
    const double cpu = vqr::bench::threadCpuSeconds() - cpuBefore;
    device.deactivateStream(stream, 0, 0);
    device.closeStream(stream);
    benchmark::DoNotOptimize(touched);
    ModuleSlice slice;
    slice.rate = static_cast<double>(taken) / elapsed;
    slice.readerCpuUs = taken ? 1e6 * cpu * BLOCK / static_cast<double>(taken) : 0.0;
    slice.overflows = static_cast<double>(overflows);
    slice.callsPerS = static_cast<double>(calls) / elapsed;
    slice.cpuNsPerCall = calls ? 1e9 * cpu / static_cast<double>(calls) : 0.0;
    return slice;
}

void BM_FreePacingRounds(benchmark::State& st) {
    const vqr::bench::Placement where = placement();
    // The acquisition threads start in OpenHW, on the thread that opens:
    // they stay on the writer's CPU.
    pinTo(where.writer);
    extio_client::Receiver alone = extio_client::loadReceiver(freshSimulatedLibrary());
    alone.session->registerCallback(countBlock);
    if (!alone.session->open()) {
        st.SkipWithError("no simulated receiver");
        return;
    }
    const auto bandB = extio_client::defaultBandBlock(false);
    alone.session->command(extio_client::CMD_WRITE_REGISTER_BLOCK, bandB.data(), bandB.size(),
                           static_cast<std::int32_t>(bandB.size()));
    hostRing.assign(HOST_RING, std::vector<float>(2 * extio_client::BLOCK_SAMPLES));
    extio_client::Receiver host = extio_client::loadReceiver(freshSimulatedLibrary());
    host.session->registerCallback(copyBlock);
    if (!host.session->open()) {
        st.SkipWithError("no simulated receiver for the one-copy host");
        return;
    }
    host.session->command(extio_client::CMD_WRITE_REGISTER_BLOCK, bandB.data(), bandB.size(),
                          static_cast<std::int32_t>(bandB.size()));
    vqrsoapy::ReceiverDevice device(SoapySDR::Kwargs{{"plugin", freshSimulatedLibrary()}});
    pinTo(where.reader);

    std::vector<double> aloneUs, copyUs, warmUs, bound, hostRate;
    struct Way {
        const char* name;
        const char* format;
        bool direct;
        std::size_t samples;   // per readStream; 0: the MTU
        std::vector<double> rate, ratio, hostRatio, cpu, overflows, calls, nsPerCall;
    };
    Way ways[] = {{"cf32_read", SOAPY_SDR_CF32, false, 0, {}, {}, {}, {}, {}, {}, {}},
                  {"cf32_direct", SOAPY_SDR_CF32, true, 0, {}, {}, {}, {}, {}, {}, {}},
                  {"cs16_read", SOAPY_SDR_CS16, false, 0, {}, {}, {}, {}, {}, {}, {}},
                  {"cf32_packet", SOAPY_SDR_CF32, false, PACKET_SAMPLES, {}, {}, {}, {}, {}, {}, {}}};
    std::size_t round = 0;
    for (auto _ : st) {
        const auto start = Clock::now();
        double alonePerBlock = 0.0, copy = 0.0, hostSps = 0.0;
        ModuleSlice slices[std::size(ways)];
        // Seven measurements, started at another one each round.
        std::vector<std::function<void()>> steps = {
            [&] { alonePerBlock = pluginAloneMicros(*alone.session); },
            [&] { copy = handOverCopyMicros(where.writer, where.reader); },
            [&] { hostSps = oneCopyHostRate(*host.session); },
        };
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            steps.push_back(
                [&, w] { slices[w] = moduleSlice(device, ways[w].format, ways[w].direct, ways[w].samples); });
        }
        for (std::size_t k = 0; k < steps.size(); ++k) steps[(round + k) % steps.size()]();
        ++round;
        warmUs.push_back(warmCopyMicros(where.writer));
        aloneUs.push_back(alonePerBlock);
        copyUs.push_back(copy);
        const double roundBound = 1e6 * BLOCK / (alonePerBlock + copy);
        bound.push_back(roundBound);
        hostRate.push_back(hostSps);
        for (std::size_t w = 0; w < std::size(ways); ++w) {
            ways[w].rate.push_back(slices[w].rate);
            ways[w].ratio.push_back(slices[w].rate / roundBound);
            ways[w].hostRatio.push_back(hostSps > 0 ? slices[w].rate / hostSps : 0.0);
            ways[w].cpu.push_back(slices[w].readerCpuUs);
            ways[w].overflows.push_back(slices[w].overflows);
            ways[w].calls.push_back(slices[w].callsPerS);
            ways[w].nsPerCall.push_back(slices[w].cpuNsPerCall);
        }
        st.SetIterationTime(seconds(Clock::now() - start));
    }
    alone.session->close();
    host.session->close();

    st.counters["writer_cpu"] = where.writer;
    st.counters["reader_cpu"] = where.reader;
    st.counters["plugin_Sps"] = 1e6 * BLOCK / median(aloneUs);
    st.counters["plugin_block_us"] = median(aloneUs);
    st.counters["copy_us"] = median(copyUs);
    st.counters["copy_warm_us"] = median(warmUs);
    st.counters["bound_Sps"] = median(bound);
    st.counters["target"] = TARGET;
    st.counters["host_Sps"] = median(hostRate);
    st.counters["host_target"] = HOST_TARGET;
    for (const Way& w : ways) {
        const std::string n = w.name;
        st.counters[n + "_Sps"] = median(w.rate);
        st.counters[n + "_vs_bound"] = median(w.ratio);
        st.counters[n + "_vs_bound_min"] = *std::min_element(w.ratio.begin(), w.ratio.end());
        st.counters[n + "_vs_host"] = median(w.hostRatio);
        st.counters[n + "_vs_host_min"] = *std::min_element(w.hostRatio.begin(), w.hostRatio.end());
        st.counters[n + "_reader_us_per_block"] = median(w.cpu);
        st.counters[n + "_overflows"] = median(w.overflows);
        st.counters[n + "_calls_per_s"] = median(w.calls);
        st.counters[n + "_ns_per_call"] = median(w.nsPerCall);
    }
}

BENCHMARK(BM_FreePacingRounds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
