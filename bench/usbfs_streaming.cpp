// SPDX-License-Identifier: MIT
// The Linux plug-in library through libusb and the kernel's USB interface
// emulated by umockdev (tests/libusb/usbfs_bed.cpp), against the simulated
// receiver in free pacing: how fast band B streams end to end beside the
// 6,144,000 samples/s the receiver sends, with the CPU share of the plug-in
// (its acquisition thread, libusb's event thread and the client side of
// each ioctl) apart from the emulated kernel's; the acquisition thread at
// real-time band B (its CPU time and context switches, and how soon its
// next read on a slot reaches the emulated kernel after the slot's read was
// due); and the FPGA download's cost per control transfer beside a bare
// libusb control transfer under the same emulation. Run under
// umockdev-wrapper:
//   umockdev-wrapper build/release/bench/vqr_usbfs_bench
// VQR_USBFS_BENCH_PLUGIN names another build of the library to load.
#include <benchmark/benchmark.h>
#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/cpu_seconds.h"
#include "bench/wake_figures.h"
#include "core/protocol.h"
#include "extio_client/host_error.h"
#include "extio_client/plugin_library.h"
#include "sim/sim.h"
#include "tests/libusb/usbfs_bed.h"

namespace {

constexpr std::uint8_t REQ_FIRMWARE_VERSION_IN[] = {0xC0, 0xFF};  // the firmware version request, 2 bytes

std::atomic<std::uint64_t> samplesDelivered{0};
vqr::bench::CallbackThread acquisitionThread;

// Each callback is one block of BLOCK_SAMPLES complex samples; its count
// argument (49,152) is not a number of samples.
void EXTIO_CALL countSamples(std::int32_t, std::int32_t, float, float*, std::uint8_t*) {
    acquisitionThread.note();
    samplesDelivered += vqr::BLOCK_SAMPLES;
}

using Plugin = extio_client::PluginExports;

// The world, the bed and the library (loaded by path as vqrhost loads it),
// once per process.
const Plugin* setUp(std::string* error) {
    static std::unique_ptr<extio_client::PluginLibrary> library;
    static std::string failure;
    if (library != nullptr || !failure.empty()) {
        *error = failure;
        return library != nullptr ? &library->exports() : nullptr;
    }
    vqr::sim::Scenario scenario = vqr::sim::defaultScenario();
    scenario.pacing = vqr::sim::Pacing::Free;
    scenario.signal.source = vqr::sim::SignalSource::Counter;
    vqr::sim::reset(scenario);
    if (!vqr::usbfs::startBed(scenario.devices, {}, &failure)) {
        *error = failure;
        return nullptr;
    }
    const char* other = std::getenv("VQR_USBFS_BENCH_PLUGIN");
    try {
        library = std::make_unique<extio_client::PluginLibrary>(other != nullptr && *other != '\0' ? other
                                                                                              : VQR_LIBUSB_PLUGIN);
    } catch (const extio_client::HostError& e) {
        failure = e.line();
        *error = failure;
        return nullptr;
    }
    const Plugin& plugin = library->exports();
    char name[16] = {};
    char model[16] = {};
    std::int32_t type = 0;
    plugin.InitHW(name, model, &type);
    plugin.SetCallbackVorn(countSamples);
    return &plugin;
}

using vqr::bench::processCpuSeconds;
using vqr::bench::threadCpuSeconds;

// OpenHW, whose time is almost all the FPGA download: tens of thousands of
// 64-byte vendor OUT requests, each one URB submitted and reaped.
void BM_OpenWithFpgaDownload(benchmark::State& st) {
    std::string error;
    const Plugin* p = setUp(&error);
    if (p == nullptr) {
        st.SkipWithError(error.c_str());
        return;
    }
    double seconds = 0.0;
    int requests = 0;
    for (auto _ : st) {
        const int before = vqr::usbfs::bedCounters().controls;
        const auto start = std::chrono::steady_clock::now();
        const bool opened = p->OpenHW();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        requests += vqr::usbfs::bedCounters().controls - before;
        seconds += elapsed;
        st.SetIterationTime(elapsed);
        p->CloseHW();
        if (!opened) {
            st.SkipWithError("OpenHW failed");
            return;
        }
    }
    st.counters["control_transfers"] = requests / static_cast<double>(st.iterations());
    st.counters["us_per_control_transfer"] = 1e6 * seconds / requests;
}
BENCHMARK(BM_OpenWithFpgaDownload)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// The same emulation, without the plug-in: libusb_control_transfer of one
// small vendor IN request, on an interface claimed directly. The time per
// iteration is the time per transfer.
void BM_BareLibusbControlTransfer(benchmark::State& st) {
    std::string error;
    if (setUp(&error) == nullptr) {
        st.SkipWithError(error.c_str());
        return;
    }
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    int claimed = -1;
    if (libusb_init(&context) == 0) {
        handle = libusb_open_device_with_vid_pid(context, vqr::RECEIVER_VENDOR_ID, vqr::RECEIVER_PRODUCT_ID);
        if (handle != nullptr) claimed = libusb_claim_interface(handle, 0);
    }
    if (claimed != 0) {
        st.SkipWithError("cannot open the receiver directly");
        if (handle != nullptr) libusb_close(handle);
        if (context != nullptr) libusb_exit(context);
        return;
    }
    unsigned char reply[2];
    for (auto _ : st) {
        const int r = libusb_control_transfer(handle, REQ_FIRMWARE_VERSION_IN[0], REQ_FIRMWARE_VERSION_IN[1], 0, 0,
                                              reply, sizeof reply, 1000);
        if (r != 2) {
            st.SkipWithError("the request failed");
            break;
        }
    }
    libusb_release_interface(handle, 0);
    libusb_close(handle);
    libusb_exit(context);
}
// A fixed count: one run, one open of the device.
BENCHMARK(BM_BareLibusbControlTransfer)->UseRealTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

bool startBandB(const Plugin& p) {
    if (!p.OpenHW()) return false;
    std::uint8_t bandB[512] = {0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00};
    std::int32_t length = 7;
    p.Cmd_ExtIO(19, bandB, &length);
    p.SetHWLO(7'100'000);
    p.StartHW(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the ring's first fill
    return true;
}

// Band B streaming as fast as the emulation carries it.
void BM_BandBStreamingThroughUsbfs(benchmark::State& st) {
    std::string error;
    const Plugin* p = setUp(&error);
    if (p == nullptr) {
        st.SkipWithError(error.c_str());
        return;
    }
    if (!startBandB(*p)) {
        st.SkipWithError("OpenHW failed");
        return;
    }
    double seconds = 0.0;
    double cpu = 0.0;
    double kernelCpu = 0.0;
    std::uint64_t samples = 0;
    for (auto _ : st) {
        const std::uint64_t before = samplesDelivered.load();
        const double cpuBefore = processCpuSeconds() - threadCpuSeconds();
        const double kernelBefore = vqr::usbfs::handlerCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += processCpuSeconds() - threadCpuSeconds() - cpuBefore;
        kernelCpu += vqr::usbfs::handlerCpuSeconds() - kernelBefore;
        samples += samplesDelivered.load() - before;
        seconds += elapsed;
        st.SetIterationTime(elapsed);
    }
    p->StopHW();
    p->CloseHW();
    const double rate = static_cast<double>(samples) / seconds;
    st.counters["samples_per_s"] = rate;
    st.counters["band_b_rate"] = vqr::BAND_B_SAMPLE_RATE;
    st.counters["ratio"] = rate / vqr::BAND_B_SAMPLE_RATE;
    // CPU seconds per second of streaming: the plug-in's threads (with the
    // client half of each ioctl round trip) and the emulated kernel's.
    st.counters["plugin_cpu_share"] = (cpu - kernelCpu) / seconds;
    st.counters["emulated_kernel_cpu_share"] = kernelCpu / seconds;
}
BENCHMARK(BM_BandBStreamingThroughUsbfs)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// Band B at the receiver's own rate. Every read reaches the plug-in through
// libusb's event thread reaping it from the emulated kernel, one ioctl
// round trip at a time, so the figures of how soon a read is taken are the
// emulation's as much as the plug-in's: no limit stands beside them.
void BM_RealTimeBandBThroughUsbfs(benchmark::State& st) {
    std::string error;
    const Plugin* p = setUp(&error);
    if (p == nullptr) {
        st.SkipWithError(error.c_str());
        return;
    }
    vqr::sim::setPacing(vqr::sim::Pacing::RealTime);
    acquisitionThread.forget();
    if (!startBandB(*p)) {
        vqr::sim::setPacing(vqr::sim::Pacing::Free);
        st.SkipWithError("OpenHW failed");
        return;
    }
    vqr::bench::WakeMeter meter(acquisitionThread);
    const double rate = meter.meterIterations(st, samplesDelivered);
    p->StopHW();
    p->CloseHW();
    vqr::sim::setPacing(vqr::sim::Pacing::Free);
    st.counters["samples_per_s"] = rate;
    meter.report(st, false);
}
BENCHMARK(BM_RealTimeBandBThroughUsbfs)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
