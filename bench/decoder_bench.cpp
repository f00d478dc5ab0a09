// SPDX-License-Identifier: MIT
// The decoder on full reads in each band, timed in the same run as VOLK's
// plain integer-to-float conversion of the same bytes and as a memcpy of
// the decoder's output. Every iteration times one decode, one conversion
// by each of VOLK's kernels for this processor and one copy, in an order
// that rotates from iteration to iteration; each figure is a median over
// the iterations, each ratio the median of the iteration's ratios.
//
// Rows: band (bandA, bandB) / input (cache: the same read every time, so
// it comes from the cache; ring: the reads of a 64-read ring, 6 MiB, each
// timed call taking the next one, so it was last touched 64 calls before)
// / decoder kernel (every one the processor has; "shipped" marks the one
// chosen at load). Counters:
//   decoder_GBps   input bytes per second (10^9)
//   volk_GBps      the same for VOLK's fastest kernel in this run (the
//                  label names it); vs_volk = VOLK time / decoder time
//   isa_GBps       VOLK's fastest kernel among those that the decoder
//                  kernel's instruction set allows (for avx512 all of
//                  them; for generic VOLK's plain loops); vs_isa likewise
//   memcpy_GBps    output bytes per second of a memcpy that writes the
//                  decoder's output, block by block, into one block's
//                  buffer from a source in the cache; vs_memcpy = memcpy
//                  time / decoder time
// Each read carries one marker pair, so the marker path and a flag are
// part of the work. Before timing, every read's blocks are checked bit for
// bit against VOLK's plain conversion and the flags against the one mark.
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/statistics.h"
#include "core/receiver_state.h"
#include "stream/decoder.h"
#include "stream/decoder_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t READ_BYTES = 98'304;
constexpr std::size_t GROUPS = READ_BYTES / 8;
constexpr std::size_t MARKER_AT = 6'000;  // the pair's first group
constexpr std::size_t RING_READS = 64;
constexpr std::size_t BLOCK_BYTES = sizeof(float) * vqr::IQ_FLOATS;
// Iterations per benchmark: each times every contestant once.
constexpr benchmark::IterationCount ITERATIONS = 20'000;

struct Capture {
    std::vector<float> iq;
    std::vector<std::uint8_t> flags;
    bool record = false;
};
Capture capture;

void EXTIO_CALL takeBlock(std::int32_t, std::int32_t, float, float* iq, std::uint8_t* flags) {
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
void fillRead(std::uint8_t* read, std::uint32_t seed) {
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < READ_BYTES; ++i) {
        read[i] = static_cast<std::uint8_t>(random());
    }
    for (std::size_t g = 0; g < GROUPS; ++g) {
        if (std::memcmp(read + 8 * g, vqr::MARKER_GROUP, 8) == 0) {
            read[8 * g] ^= 1;
        }
    }
    std::memcpy(read + 8 * MARKER_AT, vqr::MARKER_GROUP, 8);
    std::memcpy(read + 8 * (MARKER_AT + 1), vqr::MARKER_GROUP, 8);
}

void convertWithVolk(bool bandA, const std::uint8_t* read, float* out, const char* kernel) {
    if (bandA) {
        volk_32i_s32f_convert_32f_manual(out, reinterpret_cast<const std::int32_t*>(read), 2'147'483'648.0f,
                                         READ_BYTES / 4, kernel);
    } else {
        volk_16i_s32f_convert_32f_manual(out, reinterpret_cast<const std::int16_t*>(read), 32'768.0f,
                                         READ_BYTES / 2, kernel);
    }
}

// VOLK's kernels for the conversion on this processor, as VOLK names them
// ("u_avx2", "a_generic", ...).
std::vector<std::string> volkKernels(bool bandA) {
    const volk_func_desc_t desc =
        bandA ? volk_32i_s32f_convert_32f_get_func_desc() : volk_16i_s32f_convert_32f_get_func_desc();
    return std::vector<std::string>(desc.impl_names, desc.impl_names + desc.n_impls);
}

bool isGeneric(const std::string& volkKernel) { return volkKernel.find("generic") != std::string::npos; }

// Whether the instruction set that a VOLK kernel names is within what the
// decoder kernel uses: like against like.
bool withinInstructionSet(const std::string& decoderKernel, const std::string& volkKernel) {
    const std::string isa = volkKernel.substr(volkKernel.find('_') + 1);
    if (decoderKernel == "generic") return isa == "generic" || volkKernel == "generic";
    if (isGeneric(volkKernel)) return false;
    if (decoderKernel == "sse2") return isa == "sse" || isa == "sse2";
    if (decoderKernel == "avx2") return isa.rfind("avx512", 0) != 0;
    return true;
}

using vqr::bench::median;

template <typename T>
struct VolkBuffer {
    explicit VolkBuffer(std::size_t count)
        : data(static_cast<T*>(volk_malloc(count * sizeof(T), volk_get_alignment()))) {}
    ~VolkBuffer() { volk_free(data); }
    VolkBuffer(const VolkBuffer&) = delete;
    VolkBuffer& operator=(const VolkBuffer&) = delete;
    T* data;
};

// The kernel chosen at load: the decoder as shipped on this processor.
const vqr::Kernel SHIPPED_KERNEL = vqr::chosenKernel();

void decoderVersusVolk(benchmark::State& st, bool bandA, bool ring, vqr::Kernel kernel) {
    if (!vqr::chooseKernel(kernel)) {
        st.SkipWithError("this processor cannot run the kernel");
        return;
    }
    const std::size_t reads = ring ? RING_READS : 1;
    const std::size_t outFloats = bandA ? READ_BYTES / 4 : READ_BYTES / 2;
    const std::size_t blocksPerRead = bandA ? 1 : 2;
    VolkBuffer<std::uint8_t> input(reads * READ_BYTES);
    VolkBuffer<float> volkOut(outFloats);
    VolkBuffer<std::uint8_t> copySource(BLOCK_BYTES);
    VolkBuffer<std::uint8_t> copyTarget(BLOCK_BYTES);
    std::memset(copySource.data, 0x5A, BLOCK_BYTES);
    for (std::size_t r = 0; r < reads; ++r) {
        fillRead(input.data + r * READ_BYTES, 2710 + std::uint32_t(r));
    }
    openStream(bandA);

    // The decoder's blocks must be VOLK's conversion, bit for bit: marker
    // groups are converted like any other group.
    const std::size_t marked = (MARKER_AT + 2) * (bandA ? 1 : 2);
    std::vector<std::uint8_t> expectedFlags(outFloats / 2, 0);
    expectedFlags[marked] = 1;
    for (std::size_t r = 0; r < reads; ++r) {
        const std::uint8_t* read = input.data + r * READ_BYTES;
        capture = Capture{};
        capture.record = true;
        vqr::decodeTransfer(read, std::int32_t(READ_BYTES));
        convertWithVolk(bandA, read, volkOut.data, "generic");
        if (capture.iq.size() != outFloats ||
            std::memcmp(capture.iq.data(), volkOut.data, outFloats * sizeof(float)) != 0 ||
            capture.flags != expectedFlags || vqr::state.blockIndex != 0) {
            st.SkipWithError("decoder output differs from the plain conversion");
            vqr::chooseKernel(SHIPPED_KERNEL);
            return;
        }
    }
    capture = Capture{};

    // Contestants: 0 the decoder, 1 the copy, then VOLK's kernels (the
    // generic ones only beside the generic decoder kernel).
    const std::string kernelName = vqr::kernelName(kernel);
    std::vector<std::string> volk;
    for (const std::string& name : volkKernels(bandA)) {
        if (isGeneric(name) == (kernelName == "generic")) volk.push_back(name);
    }
    const std::size_t contestants = 2 + volk.size();
    std::vector<std::vector<double>> seconds(contestants);
    std::size_t nextRead = 0;
    std::size_t first = 0;
    for (auto _ : st) {
        for (std::size_t k = 0; k < contestants; ++k) {
            const std::size_t who = (first + k) % contestants;
            const std::uint8_t* read = input.data + (nextRead++ % reads) * READ_BYTES;
            const auto start = Clock::now();
            if (who == 0) {
                vqr::decodeTransfer(read, std::int32_t(READ_BYTES));
            } else if (who == 1) {
                for (std::size_t b = 0; b < blocksPerRead; ++b) {
                    std::memcpy(copyTarget.data, copySource.data, BLOCK_BYTES);
                }
            } else {
                convertWithVolk(bandA, read, volkOut.data, volk[who - 2].c_str());
            }
            const auto end = Clock::now();
            benchmark::ClobberMemory();
            seconds[who].push_back(std::chrono::duration<double>(end - start).count());
        }
        first = (first + 1) % contestants;
        st.SetIterationTime(seconds[0].back());
    }
    benchmark::DoNotOptimize(volkOut.data[0]);
    benchmark::DoNotOptimize(copyTarget.data[0]);

    // VOLK's fastest kernel overall and within the instruction set.
    std::size_t best = 2;
    std::size_t bestWithin = 0;
    std::vector<double> medians(contestants);
    for (std::size_t who = 0; who < contestants; ++who) {
        medians[who] = median(seconds[who]);
        if (who < 2) continue;
        if (medians[who] < medians[best]) best = who;
        if (withinInstructionSet(kernelName, volk[who - 2]) && (bestWithin == 0 || medians[who] < medians[bestWithin])) {
            bestWithin = who;
        }
    }
    const auto ratioTo = [&](std::size_t who) {
        std::vector<double> ratios(seconds[0].size());
        for (std::size_t i = 0; i < ratios.size(); ++i) {
            ratios[i] = seconds[who][i] / seconds[0][i];
        }
        return median(ratios);
    };
    const double readBytes = double(READ_BYTES);
    st.counters["decoder_GBps"] = readBytes / medians[0] / 1e9;
    st.counters["volk_GBps"] = readBytes / medians[best] / 1e9;
    st.counters["vs_volk"] = ratioTo(best);
    if (bestWithin != 0) {
        st.counters["isa_GBps"] = readBytes / medians[bestWithin] / 1e9;
        st.counters["vs_isa"] = ratioTo(bestWithin);
    }
    st.counters["memcpy_GBps"] = double(blocksPerRead * BLOCK_BYTES) / medians[1] / 1e9;
    st.counters["vs_memcpy"] = ratioTo(1);
    std::string label = "volk " + volk[best - 2];
    if (bestWithin != 0) label += ", isa " + volk[bestWithin - 2];
    if (kernel == SHIPPED_KERNEL) label += ", shipped";
    st.SetLabel(label);
    st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(READ_BYTES));
    vqr::chooseKernel(SHIPPED_KERNEL);
}

}  // namespace

int main(int argc, char** argv) {
    for (const bool bandA : {true, false}) {
        for (const bool ring : {false, true}) {
            for (const vqr::Kernel kernel : vqr::KERNELS) {
                if (!vqr::kernelAvailable(kernel)) continue;
                const std::string name = std::string(bandA ? "bandA/" : "bandB/") + (ring ? "ring/" : "cache/") +
                                         vqr::kernelName(kernel);
                benchmark::RegisterBenchmark(name.c_str(), decoderVersusVolk, bandA, ring, kernel)
                    ->UseManualTime()
                    ->Iterations(ITERATIONS);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
