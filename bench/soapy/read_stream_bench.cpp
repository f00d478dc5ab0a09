// readStream throughput through the SoapySDR module, CF32 and CS16, with the
// simulated receiver in free pacing replaying prepared band B bytes, beside
// the plug-in's own delivery rate: measured in the same run into the
// module's callback, and with the plug-in alone delivering to a callback
// that only counts. Each benchmark loads a fresh copy of the simulated
// library (the receiver reads its scenario once per loaded library).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SoapySDR/Formats.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "host/band_block.h"
#include "host/receiver_open.h"
#include "soapy/receiver_device.h"

namespace {

namespace fs = std::filesystem;
constexpr double BAND_B_RATE = 6'144'000.0;
constexpr auto SLICE = std::chrono::milliseconds(200);

// A fresh copy of the simulated library that replays band B noise-like bytes
// (no marker groups) as fast as they are read.
std::string freshSimulatedLibrary() {
    static int copies = 0;
    const fs::path dir = fs::temp_directory_path() / ("vqr_soapy_bench_" + std::to_string(getpid()));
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

std::atomic<std::uint64_t> counted{0};
void EXTIO_CALL countBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    counted.fetch_add(vqrhost::BLOCK_SAMPLES, std::memory_order_relaxed);
}

// The plug-in alone: its blocks go to a callback that only counts.
void BM_PluginDelivery(benchmark::State& st) {
    vqrhost::Receiver rx = vqrhost::loadReceiver(vqrhost::GlobalOptions{freshSimulatedLibrary()});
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
    st.counters["plugin_Sps"] = rate;
    st.counters["vs_band_B"] = rate / BAND_B_RATE;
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
    double total = 0.0;
    for (auto _ : st) {
        const std::uint64_t fedBefore = delivered();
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
        fed += delivered() - fedBefore;
        total += elapsed;
        st.SetIterationTime(elapsed);
    }
    device.deactivateStream(stream, 0, 0);
    device.closeStream(stream);
    const double rate = static_cast<double>(read) / total;
    st.counters["read_Sps"] = rate;
    st.counters["plugin_Sps"] = static_cast<double>(fed) / total;
    st.counters["share"] = fed ? static_cast<double>(read) / static_cast<double>(fed) : 0.0;
    st.counters["vs_band_B"] = rate / BAND_B_RATE;
    st.counters["overflows"] = static_cast<double>(overflows);
}

BENCHMARK(BM_PluginDelivery)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ReadStream, CF32, SOAPY_SDR_CF32)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(BM_ReadStream, CS16, SOAPY_SDR_CS16)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
