// SPDX-License-Identifier: MIT
// The decoder on one full read per band, timed in the same run as the plain
// integer-to-float conversion of the same bytes by VOLK. Each iteration
// times one of each, in alternating order; the counters give the medians.
//   decoder_MBps, volk_MBps   input bytes per second, median over iterations
//   ratio   median over iterations of (VOLK time / decoder time), that is
//           decoder throughput relative to VOLK's
// The read carries one marker pair, so the marker path and a flag are part
// of the work; before timing, the delivered blocks are checked bit for bit
// against VOLK's output and the flags against the one expected mark.
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/receiver_state.h"
#include "stream/decoder.h"
#include "stream/decoder_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int READ_BYTES = 98'304;
constexpr int GROUPS = READ_BYTES / 8;
constexpr int MARKER_AT = 6'000;  // the pair's first group

struct Capture {
    std::vector<float> iq;
    std::vector<std::uint8_t> flags;
    int blocks = 0;
    bool record = false;
};
Capture capture;

void EXTIO_CALL takeBlock(std::int32_t, std::int32_t, float, float* iq, std::uint8_t* flags) {
    ++capture.blocks;
    if (capture.record) {
        capture.iq.insert(capture.iq.end(), iq, iq + vqr::IQ_FLOATS);
        capture.flags.insert(capture.flags.end(), flags, flags + vqr::BLOCK_SAMPLES);
    }
}

void openStream(bool bandA) {
    vqr::resetReceiverStateForTests();
    vqr::state.activeBandA = bandA ? 1 : 0;
    vqr::state.requestedBandA = bandA ? 1 : 0;
    vqr::state.hostCallback = takeBlock;
}

// Full-scale noise with one marker pair; no other group is a marker.
void fillRead(std::uint8_t* read) {
    std::mt19937 random(2710);
    for (int i = 0; i < READ_BYTES; ++i) {
        read[i] = static_cast<std::uint8_t>(random());
    }
    for (int g = 0; g < GROUPS; ++g) {
        if (std::memcmp(read + 8 * g, vqr::MARKER_GROUP, 8) == 0) {
            read[8 * g] ^= 1;
        }
    }
    std::memcpy(read + 8 * MARKER_AT, vqr::MARKER_GROUP, 8);
    std::memcpy(read + 8 * (MARKER_AT + 1), vqr::MARKER_GROUP, 8);
}

// `kernel` names one of VOLK's own kernels, or nullptr for the one that
// VOLK picks for this processor.
void convertWithVolk(bool bandA, const std::uint8_t* read, float* out, const char* kernel) {
    if (bandA) {
        const auto* values = reinterpret_cast<const std::int32_t*>(read);
        if (kernel != nullptr) {
            volk_32i_s32f_convert_32f_manual(out, values, 2'147'483'648.0f, READ_BYTES / 4, kernel);
        } else {
            volk_32i_s32f_convert_32f(out, values, 2'147'483'648.0f, READ_BYTES / 4);
        }
    } else {
        const auto* values = reinterpret_cast<const std::int16_t*>(read);
        if (kernel != nullptr) {
            volk_16i_s32f_convert_32f_manual(out, values, 32'768.0f, READ_BYTES / 2, kernel);
        } else {
            volk_16i_s32f_convert_32f(out, values, 32'768.0f, READ_BYTES / 2);
        }
    }
}

double median(std::vector<double> values) {
    const auto middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The kernel chosen at load: the decoder as shipped on this processor.
const vqr::DecoderKernel SHIPPED_KERNEL = vqr::chosenKernel();

void decoderVersusVolk(benchmark::State& st, bool bandA, vqr::DecoderKernel kernel,
                       const char* volkKernel) {
    if (!vqr::chooseKernel(kernel)) {
        st.SkipWithError("this processor cannot run the kernel");
        return;
    }
    auto* read = static_cast<std::uint8_t*>(volk_malloc(READ_BYTES, volk_get_alignment()));
    const std::size_t outFloats = bandA ? READ_BYTES / 4 : READ_BYTES / 2;
    auto* volkOut = static_cast<float*>(volk_malloc(outFloats * sizeof(float), volk_get_alignment()));
    fillRead(read);
    openStream(bandA);

    // The decoder's blocks must be VOLK's conversion, bit for bit: marker
    // groups are converted like any other group.
    capture = Capture{};
    capture.record = true;
    vqr::decodeTransfer(read, READ_BYTES);
    convertWithVolk(bandA, read, volkOut, volkKernel);
    const std::size_t marked = std::size_t(MARKER_AT + 2) * (bandA ? 1 : 2);
    std::vector<std::uint8_t> expectedFlags(outFloats / 2, 0);
    expectedFlags[marked] = 1;
    if (capture.iq.size() != outFloats ||
        std::memcmp(capture.iq.data(), volkOut, outFloats * sizeof(float)) != 0 ||
        capture.flags != expectedFlags || vqr::state.blockIndex != 0) {
        st.SkipWithError("decoder output differs from the plain conversion");
        volk_free(volkOut);
        volk_free(read);
        vqr::chooseKernel(SHIPPED_KERNEL);
        return;
    }
    capture.record = false;
    capture.blocks = 0;

    std::vector<double> decoderSeconds;
    std::vector<double> volkSeconds;
    std::vector<double> ratios;
    bool decoderFirst = true;
    for (auto _ : st) {
        double decoderTime = 0.0;
        double volkTime = 0.0;
        for (int pass = 0; pass < 2; ++pass) {
            const bool decoderTurn = (pass == 0) == decoderFirst;
            const auto start = Clock::now();
            if (decoderTurn) {
                vqr::decodeTransfer(read, READ_BYTES);
            } else {
                convertWithVolk(bandA, read, volkOut, volkKernel);
            }
            const auto end = Clock::now();
            benchmark::ClobberMemory();
            (decoderTurn ? decoderTime : volkTime) =
                std::chrono::duration<double>(end - start).count();
        }
        decoderFirst = !decoderFirst;
        st.SetIterationTime(decoderTime);
        decoderSeconds.push_back(decoderTime);
        volkSeconds.push_back(volkTime);
        ratios.push_back(volkTime / decoderTime);
    }
    benchmark::DoNotOptimize(volkOut[0]);

    st.counters["decoder_MBps"] = READ_BYTES / median(decoderSeconds) / 1e6;
    st.counters["volk_MBps"] = READ_BYTES / median(volkSeconds) / 1e6;
    st.counters["ratio"] = median(ratios);
    st.counters["blocks_per_read"] = double(capture.blocks) / double(st.iterations());
    st.SetBytesProcessed(std::int64_t(st.iterations()) * READ_BYTES);
    volk_free(volkOut);
    volk_free(read);
    vqr::chooseKernel(SHIPPED_KERNEL);
}

}  // namespace

// The decoder as shipped (the fastest kernel the processor has), then with
// each of its kernels, against the kernel that VOLK picks for this
// processor; then like against like: the SSE2 kernel against VOLK's SSE
// kernels, as on a processor with nothing beyond the baseline, and the
// generic kernel against VOLK's generic one.
BENCHMARK_CAPTURE(decoderVersusVolk, bandA, true, SHIPPED_KERNEL, nullptr)->UseManualTime()->MinTime(1.0);
BENCHMARK_CAPTURE(decoderVersusVolk, bandB, false, SHIPPED_KERNEL, nullptr)->UseManualTime()->MinTime(1.0);
BENCHMARK_CAPTURE(decoderVersusVolk, bandA_sse2, true, vqr::KERNEL_SSE2, nullptr)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(decoderVersusVolk, bandB_sse2, false, vqr::KERNEL_SSE2, nullptr)
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(decoderVersusVolk, bandA_sse2_vs_volk_sse2, true, vqr::KERNEL_SSE2, "u_sse2")
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(decoderVersusVolk, bandB_sse2_vs_volk_sse, false, vqr::KERNEL_SSE2, "u_sse")
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(decoderVersusVolk, bandA_generic_vs_volk_generic, true, vqr::KERNEL_GENERIC, "generic")
    ->UseManualTime()
    ->MinTime(1.0);
BENCHMARK_CAPTURE(decoderVersusVolk, bandB_generic_vs_volk_generic, false, vqr::KERNEL_GENERIC, "generic")
    ->UseManualTime()
    ->MinTime(1.0);

BENCHMARK_MAIN();
