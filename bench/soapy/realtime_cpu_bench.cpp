// SPDX-License-Identifier: MIT
// Process CPU time per second of real-time band B: a SoapySDR application
// in Python (bench/soapy/python_client.py: SoapySDR's own bindings, CF32,
// the module in front of the plug-in) against a direct host, this process,
// which loads the plug-in and counts its blocks in the callback. Both read
// the simulated receiver's counter pattern in real-time pacing, the
// cheapest signal to make, so that what the module and the client add
// weighs the most.
//
// The Python client reads eight blocks per readStream, as applications that
// read in chunks of some milliseconds do, and in a second row one block per
// call. Each process measures its own CPU time over the same streaming
// window (after starting up and half a second of stream); the rounds run
// the three in an order that rotates; the figures are medians over rounds,
// each ratio a round's Python figure over that round's direct host.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "bench/cpu_seconds.h"
#include "bench/run_folder.h"
#include "bench/statistics.h"
#include "extio_client/band_block.h"
#include "extio_client/receiver_open.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double WINDOW_SECONDS = 3.0;
constexpr double LIMIT = 1.3;  // the Python client's CPU over the direct host's
constexpr long BLOCK = static_cast<long>(vqr::BLOCK_SAMPLES);

using vqr::bench::median;

// The run's library copy and scenario.
const vqr::bench::RunFolder& runFolder() {
    static const vqr::bench::RunFolder folder("vqr_soapy_realtime_");
    static const bool written = [] {
        std::ofstream(folder.path / "scenario.json") << R"({"pacing": "realTime", "signal": {"source": "counter"}})";
        return true;
    }();
    (void)written;
    return folder;
}

std::atomic<std::uint64_t> counted{0};
void EXTIO_CALL countBlock(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    counted.fetch_add(1, std::memory_order_relaxed);
}

struct Figures {
    double cpu = 0.0;       // process CPU seconds per second
    double mainCpu = 0.0;   // of it, the main thread's (the Python client's reader)
    double rate = 0.0;      // complex samples per second
    double calls = 0.0;     // readStream calls per second
};

// The direct host: one window of streaming.
Figures directWindow(extio_client::ReceiverSession& session) {
    session.start(7'000'000);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::uint64_t before = counted.load();
    const double cpu = vqr::bench::processCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(WINDOW_SECONDS));
    Figures f;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    f.cpu = (vqr::bench::processCpuSeconds() - cpu) / elapsed;
    f.rate = static_cast<double>((counted.load() - before) * BLOCK) / elapsed;
    session.stop();
    return f;
}

double field(const std::string& json, const char* key) {
    const std::string quoted = std::string("\"") + key + "\": ";
    const std::size_t at = json.find(quoted);
    return at == std::string::npos ? -1.0 : std::strtod(json.c_str() + at + quoted.size(), nullptr);
}

// The Python client in a child process, on the CPUs this process may use.
Figures pythonWindow(long chunk, std::string& error) {
    const std::string command = std::string("SOAPY_SDR_PLUGIN_PATH='") + VQR_SOAPY_MODULE_DIR +
                                "' VQR_SOAPY_PLUGIN='" + VQR_SIM_PLUGIN + "' /usr/bin/python3 '" + VQR_PYTHON_CLIENT +
                                "' " + std::to_string(WINDOW_SECONDS) + " " + std::to_string(chunk) + " 2>&1";
    std::string out;
    if (FILE* child = popen(command.c_str(), "r")) {
        std::array<char, 512> line{};
        while (std::fgets(line.data(), static_cast<int>(line.size()), child)) out += line.data();
        if (pclose(child) != 0) error = "the Python client failed: " + out;
    } else {
        error = "cannot start the Python client";
    }
    Figures f;
    f.cpu = field(out, "cpu");
    f.mainCpu = field(out, "main_cpu");
    f.rate = field(out, "rate");
    f.calls = field(out, "calls");
    if (error.empty() && f.cpu < 0) error = "no figures from the Python client: " + out;
    return f;
}

void BM_RealTimeCpu(benchmark::State& st) {
    setenv("VQR_SIM_SCENARIO", (runFolder().path / "scenario.json").c_str(), 1);
    const fs::path library = runFolder().path / "libvqr2710_sim_direct.so";
    fs::copy_file(VQR_SIM_PLUGIN, library, fs::copy_options::overwrite_existing);
    extio_client::Receiver direct = extio_client::loadReceiver(library.string());
    direct.session->registerCallback(countBlock);
    if (!direct.session->open()) {
        st.SkipWithError("no simulated receiver");
        return;
    }
    const auto bandB = extio_client::defaultBandBlock(false);
    direct.session->command(extio_client::CMD_WRITE_REGISTER_BLOCK, bandB.data(), bandB.size(),
                            static_cast<std::int32_t>(bandB.size()));

    std::vector<double> directCpu, directRate;
    struct Client {
        const char* name;
        long chunk;
        std::vector<double> cpu, ratio, mainCpu, rate, calls;
    };
    Client clients[] = {{"python", 8 * BLOCK, {}, {}, {}, {}, {}}, {"python_mtu", BLOCK, {}, {}, {}, {}, {}}};
    std::size_t round = 0;
    std::string error;
    for (auto _ : st) {
        const auto start = Clock::now();
        Figures host, python[std::size(clients)];
        std::vector<std::function<void()>> steps = {[&] { host = directWindow(*direct.session); }};
        for (std::size_t c = 0; c < std::size(clients); ++c) {
            steps.push_back([&, c] { python[c] = pythonWindow(clients[c].chunk, error); });
        }
        for (std::size_t k = 0; k < steps.size(); ++k) steps[(round + k) % steps.size()]();
        ++round;
        if (!error.empty()) {
            st.SkipWithError(error.c_str());
            break;
        }
        directCpu.push_back(host.cpu);
        directRate.push_back(host.rate);
        for (std::size_t c = 0; c < std::size(clients); ++c) {
            clients[c].cpu.push_back(python[c].cpu);
            clients[c].ratio.push_back(python[c].cpu / host.cpu);
            clients[c].mainCpu.push_back(python[c].mainCpu);
            clients[c].rate.push_back(python[c].rate);
            clients[c].calls.push_back(python[c].calls);
        }
        st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    direct.session->close();
    if (!error.empty()) return;

    st.counters["direct_cpu"] = median(directCpu);
    st.counters["direct_Sps"] = median(directRate);
    st.counters["limit"] = LIMIT;
    for (const Client& c : clients) {
        const std::string n = c.name;
        st.counters[n + "_cpu"] = median(c.cpu);
        st.counters[n + "_vs_direct"] = median(c.ratio);
        st.counters[n + "_vs_direct_max"] = *std::max_element(c.ratio.begin(), c.ratio.end());
        st.counters[n + "_main_cpu"] = median(c.mainCpu);
        st.counters[n + "_Sps"] = median(c.rate);
        st.counters[n + "_calls_per_s"] = median(c.calls);
    }
}

BENCHMARK(BM_RealTimeCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
