// SPDX-License-Identifier: MIT
// The decimator at every factor, timed in the same run as the peers that
// do the same job to the same filter quality: liquid-dsp's multi-stage
// half-band decimator (msresamp2_crcf: as many stages, cut-off 0.4 of the
// output rate, 90 dB), its multi-stage arbitrary resampler
// (msresamp_crcf, 90 dB) and a decimating FIR on VOLK's dot product
// (volk_32fc_32f_dot_prod_32fc, one output every `factor` inputs, as GNU
// Radio's filters do), whose Kaiser-window taps are the fewest that meet
// the figures. Every iteration gives each contestant the next block of
// one stream (noise, from the cache) in an order that rotates from
// iteration to iteration; each figure is a median over the iterations,
// each ratio the median of the iterations' ratios. Single-threaded.
//
// Rows: factor (by2 .. by16) / decimator kernel (every one the processor
// has; "shipped" marks the one chosen at load). Counters:
//   ours_Msps      input samples per second (10^6) through our chain
//   band_b_cpu     CPU seconds that our chain takes per second of band B
//                  (6,144,000 input samples) at this factor
//   liquid2_Msps, vs_liquid2   msresamp2_crcf; vs = its time / ours
//   liquid_Msps, vs_liquid     msresamp_crcf
//   volk_Msps, vs_volk         the VOLK FIR (volk_taps: its length)
//   *_ripple_dB, *_reject_dB   each contestant's filter as measured here
//                  before timing: the spread of its gain over the central
//                  80 % of the output band, and its worst tone among those
//                  that fold onto that part of the band (tones every 2 %
//                  of the output rate). msresamp_crcf takes only a rate and
//                  a stopband: its own filter rolls off inside that part of
//                  the band (about 1.9 dB at its edge) and lets what lies
//                  just beyond the output band fold onto it, so its row is
//                  speed for a weaker filter, shown as it is.
#include <benchmark/benchmark.h>
#include <volk/volk.h>

#include <complex>
// After <complex>: liquid-dsp then uses the C++ complex type.
#include <liquid/liquid.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "bench/statistics.h"
#include "core/protocol.h"
#include "dsp/decimator.h"
#include "dsp/decimator_kernel.h"

namespace {

using Clock = std::chrono::steady_clock;
using vqr::bench::median;

// One band B read's worth of input samples per timed call.
constexpr std::size_t BLOCK_SAMPLES = 24'576;
constexpr benchmark::IterationCount ITERATIONS = 300;
constexpr double STOPBAND_DB = 90.0;
constexpr double PASSBAND_SHARE = 0.4;  // each side of the centre, of the output rate

// A contestant: takes `samples` complex samples (I, Q interleaved) and
// writes its outputs; returns how many.
using Decimate = std::function<std::size_t(const float* in, std::size_t samples, float* out)>;

// --- The peers ---------------------------------------------------------------

class Liquid2 {
public:
    explicit Liquid2(std::uint32_t factor)
        : factor_(factor),
          q_(msresamp2_crcf_create(LIQUID_RESAMP_DECIM, unsigned(std::countr_zero(factor)), float(PASSBAND_SHARE),
                                   0.0f, float(STOPBAND_DB))) {}
    // A copy of an unused one is a new one, without designing its filters again.
    Liquid2(const Liquid2& other) : factor_(other.factor_), q_(msresamp2_crcf_copy(other.q_)) {}
    ~Liquid2() { msresamp2_crcf_destroy(q_); }
    Liquid2& operator=(const Liquid2&) = delete;
    std::size_t operator()(const float* in, std::size_t samples, float* out) {
        auto* x = reinterpret_cast<liquid_float_complex*>(const_cast<float*>(in));
        auto* y = reinterpret_cast<liquid_float_complex*>(out);
        const std::size_t outputs = samples / factor_;
        for (std::size_t m = 0; m < outputs; ++m) msresamp2_crcf_execute(q_, x + m * factor_, y + m);
        return outputs;
    }

private:
    std::uint32_t factor_;
    msresamp2_crcf q_;
};

class Liquid {
public:
    explicit Liquid(std::uint32_t factor) : q_(msresamp_crcf_create(1.0f / float(factor), float(STOPBAND_DB))) {}
    Liquid(const Liquid& other) : q_(msresamp_crcf_copy(other.q_)) {}
    ~Liquid() { msresamp_crcf_destroy(q_); }
    Liquid& operator=(const Liquid&) = delete;
    std::size_t operator()(const float* in, std::size_t samples, float* out) {
        unsigned written = 0;
        msresamp_crcf_execute(q_, reinterpret_cast<liquid_float_complex*>(const_cast<float*>(in)), unsigned(samples),
                              reinterpret_cast<liquid_float_complex*>(out), &written);
        return written;
    }

private:
    msresamp_crcf q_;
};

// The response of taps h at f cycles per sample.
std::complex<double> responseAt(const std::vector<float>& h, double f) {
    std::complex<double> sum = 0;
    for (std::size_t n = 0; n < h.size(); ++n) {
        sum += double(h[n]) * std::polar(1.0, -2 * std::numbers::pi * f * double(n));
    }
    return sum;
}

double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
    }
    return sum;
}

// A Kaiser-window low-pass for decimation by `factor`: flat to 0.4 of the
// output rate, stopband from 0.6, `length` taps, unity gain.
std::vector<float> kaiserTaps(std::uint32_t factor, std::size_t length, double beta) {
    const double cutoff = 0.5 / factor;  // the middle of the transition, cycles per input sample
    std::vector<float> h(length);
    double sum = 0;
    std::vector<double> d(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double t = double(n) - double(length - 1) / 2;
        const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double r = 2 * double(n) / double(length - 1) - 1;
        d[n] = sinc * besselI0(beta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(beta);
        sum += d[n];
    }
    for (std::size_t n = 0; n < length; ++n) h[n] = float(d[n] / sum);
    return h;
}

// The worst response, relative to DC, at the frequencies that fold onto
// the central 80 % of the output band.
double worstFoldedDb(const std::vector<float>& h, std::uint32_t factor) {
    const double dc = std::abs(responseAt(h, 0));
    double worst = -400;
    for (std::uint32_t zone = 1; zone < factor; ++zone) {
        for (int i = -200; i <= 200; ++i) {
            const double f = (zone + PASSBAND_SHARE * i / 200.0) / factor;
            worst = std::max(worst, 20 * std::log10(std::abs(responseAt(h, f)) / dc));
        }
    }
    return worst;
}

// The fewest Kaiser-window taps (odd lengths) that meet the stopband with
// the window's parameter for it.
std::vector<float> volkTaps(std::uint32_t factor) {
    const double beta = 0.1102 * (STOPBAND_DB - 8.7);
    const double transition = 0.2 / factor;  // cycles per input sample
    auto length = std::size_t((STOPBAND_DB - 8) / (2.285 * 2 * std::numbers::pi * transition)) | 1;
    for (;; length += 2) {
        auto h = kaiserTaps(factor, length, beta);
        if (worstFoldedDb(h, factor) <= -STOPBAND_DB) return h;
    }
}

// The taps live in VOLK's aligned memory, as GNU Radio keeps them: with
// taps in ordinary memory, VOLK 2.5's kernel for this dot product stopped
// here on an aligned load, from its unaligned entry point too.
class VolkFir {
public:
    VolkFir(std::uint32_t factor, const std::vector<float>& taps)
        : factor_(factor),
          length_(taps.size()),
          taps_(static_cast<float*>(volk_malloc(taps.size() * sizeof(float), volk_get_alignment()))),
          history_(2 * (taps.size() - 1 + BLOCK_SAMPLES), 0.0f) {
        std::reverse_copy(taps.begin(), taps.end(), taps_);
    }
    ~VolkFir() { volk_free(taps_); }
    VolkFir(const VolkFir&) = delete;
    VolkFir& operator=(const VolkFir&) = delete;
    // Whole blocks of a multiple of `factor` samples, as the bench gives them.
    std::size_t operator()(const float* in, std::size_t samples, float* out) {
        const std::size_t kept = length_ - 1;
        std::copy_n(in, 2 * samples, history_.begin() + std::ptrdiff_t(2 * kept));
        const auto* x = reinterpret_cast<const lv_32fc_t*>(history_.data());
        auto* y = reinterpret_cast<lv_32fc_t*>(out);
        const std::size_t outputs = samples / factor_;
        for (std::size_t m = 0; m < outputs; ++m) {
            volk_32fc_32f_dot_prod_32fc(y + m, x + (m + 1) * factor_ - 1, taps_, unsigned(length_));
        }
        const auto newest = history_.begin() + std::ptrdiff_t(2 * samples);
        std::copy(newest, newest + std::ptrdiff_t(2 * kept), history_.begin());
        return outputs;
    }

private:
    std::uint32_t factor_;
    std::size_t length_;
    float* taps_;
    std::vector<float> history_;
};

// --- Measuring a filter ------------------------------------------------------

struct Quality {
    double rippleDb;
    double rejectDb;  // the worst folded tone, relative to the passband (negative)
};

// The gain of a tone at f cycles per output sample, read at its folded
// frequency once the filters are full; `make` gives a fresh contestant.
double toneGain(const std::function<Decimate()>& make, std::uint32_t factor, double f) {
    constexpr std::size_t settle = 256;
    constexpr std::size_t measured = 512;
    const std::size_t samples = factor * (settle + measured);
    std::vector<float> in(2 * samples);
    for (std::size_t n = 0; n < samples; ++n) {
        const double x = f / factor * double(n);
        const double cycles = x - std::floor(x);
        in[2 * n] = float(std::cos(2 * std::numbers::pi * cycles));
        in[2 * n + 1] = float(std::sin(2 * std::numbers::pi * cycles));
    }
    std::vector<float> out(2 * (samples / factor + 16));
    const std::size_t outputs = make()(in.data(), samples, out.data());
    const double folded = f - std::round(f);
    std::complex<double> sum = 0;
    for (std::size_t m = settle; m < outputs; ++m) {
        const double x = folded * double(m);
        const double cycles = x - std::floor(x);
        sum += std::complex<double>(out[2 * m], out[2 * m + 1]) * std::polar(1.0, -2 * std::numbers::pi * cycles);
    }
    return std::abs(sum) / double(outputs - settle);
}

Quality measure(const std::function<Decimate()>& make, std::uint32_t factor) {
    double lowest = 1e9, highest = 0;
    for (int i = -20; i <= 20; ++i) {
        const double g = toneGain(make, factor, PASSBAND_SHARE * i / 20.0);
        lowest = std::min(lowest, g);
        highest = std::max(highest, g);
    }
    double worst = 0;
    for (std::uint32_t zone = 1; zone < factor; ++zone) {
        const double centre = zone <= factor / 2 ? double(zone) : double(zone) - factor;
        for (int i = -20; i <= 20; ++i) {
            worst = std::max(worst, toneGain(make, factor, centre + PASSBAND_SHARE * i / 20.0));
        }
    }
    return {20 * std::log10(highest / lowest), 20 * std::log10(worst / highest)};
}

// --- The run -------------------------------------------------------------------

const vqrdsp::Kernel SHIPPED_KERNEL = vqrdsp::chosenKernel();

// A fresh contestant of each kind, as a Decimate.
template <typename T, typename... Args>
Decimate fresh(Args... args) {
    auto contestant = std::make_shared<T>(args...);
    return [contestant](const float* in, std::size_t samples, float* out) { return (*contestant)(in, samples, out); };
}

struct Ours {
    explicit Ours(std::uint32_t factor) : decimator(factor) {}
    std::size_t operator()(const float* in, std::size_t samples, float* out) {
        return decimator.process(in, samples, out);
    }
    vqrdsp::Decimator decimator;
};

void decimatorVersusPeers(benchmark::State& st, std::uint32_t factor, vqrdsp::Kernel kernel) {
    if (!vqrdsp::chooseKernel(kernel)) {
        st.SkipWithError("this processor cannot run the kernel");
        return;
    }
    const std::vector<float> taps = volkTaps(factor);
    const auto liquid2 = std::make_shared<const Liquid2>(factor);
    const auto liquid = std::make_shared<const Liquid>(factor);
    const std::vector<std::string> names = {"ours", "liquid2", "liquid", "volk"};
    const std::vector<std::function<Decimate()>> makers = {
        [=] { return fresh<Ours>(factor); },
        [=] { return fresh<Liquid2>(*liquid2); },
        [=] { return fresh<Liquid>(*liquid); },
        [=] { return fresh<VolkFir>(factor, taps); },
    };
    const std::size_t contestants = makers.size();
    // The peers do not change from row to row: each is measured once per
    // factor. Ours is measured in every row, with the row's kernel.
    static std::map<std::uint32_t, std::vector<Quality>> peerQuality;
    std::vector<Quality>& peers = peerQuality[factor];
    for (std::size_t who = 1; peers.size() < contestants - 1; ++who) peers.push_back(measure(makers[who], factor));
    for (std::size_t who = 0; who < contestants; ++who) {
        const Quality q = who == 0 ? measure(makers[0], factor) : peers[who - 1];
        st.counters[names[who] + "_ripple_dB"] = q.rippleDb;
        st.counters[names[who] + "_reject_dB"] = q.rejectDb;
    }

    std::vector<float> input(2 * BLOCK_SAMPLES);
    std::mt19937 random(2710);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (float& v : input) v = uniform(random);
    std::vector<Decimate> run;
    std::vector<std::vector<float>> outputs;
    for (const auto& make : makers) {
        run.push_back(make());
        outputs.emplace_back(2 * (BLOCK_SAMPLES / factor + 16));
    }
    std::vector<std::vector<double>> seconds(contestants);
    std::size_t first = 0;
    for (auto _ : st) {
        for (std::size_t k = 0; k < contestants; ++k) {
            const std::size_t who = (first + k) % contestants;
            const auto start = Clock::now();
            const std::size_t written = run[who](input.data(), BLOCK_SAMPLES, outputs[who].data());
            const auto end = Clock::now();
            benchmark::DoNotOptimize(written);
            benchmark::ClobberMemory();
            seconds[who].push_back(std::chrono::duration<double>(end - start).count());
        }
        first = (first + 1) % contestants;
        st.SetIterationTime(seconds[0].back());
    }

    const auto ratioTo = [&](std::size_t who) {
        std::vector<double> ratios(seconds[0].size());
        for (std::size_t i = 0; i < ratios.size(); ++i) ratios[i] = seconds[who][i] / seconds[0][i];
        return median(ratios);
    };
    for (std::size_t who = 0; who < contestants; ++who) {
        st.counters[names[who] + "_Msps"] = double(BLOCK_SAMPLES) / median(seconds[who]) / 1e6;
        if (who != 0) st.counters["vs_" + names[who]] = ratioTo(who);
    }
    st.counters["band_b_cpu"] = double(vqr::BAND_B_SAMPLE_RATE) * median(seconds[0]) / double(BLOCK_SAMPLES);
    st.counters["volk_taps"] = double(taps.size());
    if (kernel == SHIPPED_KERNEL) st.SetLabel("shipped");
    st.SetItemsProcessed(std::int64_t(st.iterations()) * std::int64_t(BLOCK_SAMPLES));
    vqrdsp::chooseKernel(SHIPPED_KERNEL);
}

}  // namespace

int main(int argc, char** argv) {
    for (const std::uint32_t factor : {2u, 4u, 8u, 16u}) {
        for (const vqrdsp::Kernel kernel : vqrdsp::KERNELS) {
            if (!vqrdsp::kernelAvailable(kernel)) continue;
            const std::string name = "by" + std::to_string(factor) + "/" + vqrdsp::kernelName(kernel);
            benchmark::RegisterBenchmark(name.c_str(), decimatorVersusPeers, factor, kernel)
                ->UseManualTime()
                ->Iterations(ITERATIONS);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
