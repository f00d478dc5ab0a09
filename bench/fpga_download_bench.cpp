// SPDX-License-Identifier: MIT
// The FPGA download's data phase (38,346 chunks and the tail: 38,347 of the
// download's 38,348 data requests) against a simulated receiver that answers
// at once, timed in the same run as the same number of bare simulated
// control transfers (transport::usbControlTransfer with a 64-byte chunk).
// The two 100 ms pauses lie outside the data phase and are not measured.
// Each iteration times one of each, in alternating order; the counters give
// the medians:
//   plugin_ns, bare_ns   time per data request
//   ratio   median over iterations of (plug-in time / bare time): what the
//           plug-in's own work adds on top of the transfer
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/statistics.h"
#include "config/fpga_download.h"
#include "core/fpga_image.h"
#include "core/receiver_state.h"
#include "sim/sim.h"
#include "usb/transport.h"
#include "usb/vendor_request.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DATA_REQUESTS = vqr::FPGA_CHUNK_COUNT + 1;
constexpr std::int32_t DATA_BYTES = static_cast<std::int32_t>(vqr::FPGA_IMAGE_LENGTH);

void connect() {
    vqr::resetReceiverStateForTests();
    vqr::sim::Scenario scenario = vqr::sim::defaultScenario();
    scenario.pacing = vqr::sim::Pacing::Free;
    vqr::sim::reset(scenario);
    const std::u16string path = vqr::sim::devicePath(vqr::RECEIVER_VENDOR_ID, vqr::RECEIVER_PRODUCT_ID);
    vqr::state.usbHandle = vqr::transport::usbInitialize(vqr::transport::deviceOpen(path.c_str()));
    // The receiver's loader takes data requests only once the download has begun.
    vqr::echoRequest(vqr::REQ_FPGA_BEGIN, 0);
}

double pluginDataPhase() {
    const auto start = Clock::now();
    vqr::sendFpgaImageData();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double bareTransfers() {
    const std::uint8_t setup[8] = {0x40, 0xE4, 64, 0, 0, 0, 64, 0};
    const vqr::UsbHandle usb = vqr::state.usbHandle.load();
    std::uint8_t chunk[64];
    std::copy(vqr_fpga_image, vqr_fpga_image + 64, chunk);
    std::uint32_t total = 0;
    const auto start = Clock::now();
    for (int i = 0; i < DATA_REQUESTS; ++i) {
        std::uint32_t transferred = 0;
        vqr::transport::usbControlTransfer(usb, setup, chunk, 64, &transferred);
        total += transferred;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(total);
    return seconds;
}

using vqr::bench::median;

void BM_FpgaDataPhase(benchmark::State& st) {
    connect();
    vqr::sendFpgaImageData();
    if (vqr::state.fpgaBytesSent != DATA_BYTES || vqr::state.statusCode.load() != 0) {
        st.SkipWithError("the data phase did not deliver the whole image");
        return;
    }
    std::vector<double> plugin, bare, ratio;
    bool pluginFirst = true;
    for (auto _ : st) {
        double p, b;
        vqr::sim::clearLog();
        if (pluginFirst) {
            p = pluginDataPhase();
            vqr::sim::clearLog();
            b = bareTransfers();
        } else {
            b = bareTransfers();
            vqr::sim::clearLog();
            p = pluginDataPhase();
        }
        pluginFirst = !pluginFirst;
        plugin.push_back(p);
        bare.push_back(b);
        ratio.push_back(p / b);
        st.SetIterationTime(p);
    }
    st.counters["plugin_ns"] = median(plugin) / DATA_REQUESTS * 1e9;
    st.counters["bare_ns"] = median(bare) / DATA_REQUESTS * 1e9;
    st.counters["ratio"] = median(ratio);
    st.counters["requests"] = DATA_REQUESTS;
}
BENCHMARK(BM_FpgaDataPhase)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
