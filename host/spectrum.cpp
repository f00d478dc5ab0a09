// SPDX-License-Identifier: MIT
#include "host/spectrum.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "extio_client/exit_codes.h"
#include "extio_client/host_error.h"

namespace vqrhost {
using namespace extio_client;

namespace {

// FFTW's buffers and plan, released together.
class FftPlan {
public:
    explicit FftPlan(std::size_t n) {
        in_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
        out_ = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
        plan_ = fftwf_plan_dft_1d(static_cast<int>(n), in_, out_, FFTW_FORWARD, FFTW_ESTIMATE);
    }
    ~FftPlan() {
        fftwf_destroy_plan(plan_);
        fftwf_free(in_);
        fftwf_free(out_);
    }
    FftPlan(const FftPlan&) = delete;
    FftPlan& operator=(const FftPlan&) = delete;

    fftwf_complex* in() { return in_; }
    const fftwf_complex* out() const { return out_; }
    void run() { fftwf_execute(plan_); }

private:
    fftwf_complex* in_;
    fftwf_complex* out_;
    fftwf_plan plan_;
};

float toDb(double power) { return static_cast<float>(10.0 * std::log10(std::max(power, 1e-30))); }

// The frames that a capture of totalSamples holds. Throws HostError when
// the settings are unusable or the capture is shorter than one frame.
std::uint64_t wholeFrames(std::uint64_t totalSamples, double sampleRate, std::size_t n) {
    if (n < 16 || n > (1u << 22)) {
        throw HostError(EXIT_USAGE, "FFT size " + std::to_string(n) + " is out of range", "give --fft-size from 16 to 4194304");
    }
    if (!(sampleRate > 0)) {
        throw HostError(EXIT_USAGE, "the sample rate is unknown", "give it with -s RATE");
    }
    const std::uint64_t frames = totalSamples / n;
    if (frames == 0) {
        throw HostError(EXIT_USAGE,
                        "the capture holds " + std::to_string(totalSamples) + " samples, fewer than one FFT of " +
                            std::to_string(n),
                        "give a smaller --fft-size or a longer capture");
    }
    return frames;
}

// Fills the frame from the source; false when the source ends first (a
// partial last frame is left out).
bool readFrame(const SampleSource& source, std::vector<std::complex<float>>& frame) {
    const std::size_t n = frame.size();
    std::size_t got = 0;
    while (got < n) {
        std::size_t r = source(frame.data() + got, n - got);
        if (r == 0) break;
        got += r;
    }
    return got == n;
}

// The power of one windowed frame per bin, normalised so that a tone of
// amplitude 1.0 centred on a bin reads 1.0 there.
class FramePower {
public:
    explicit FramePower(std::size_t n) : window_(n), fft_(n), power_(n) {
        // 4-term Blackman-Harris, periodic.
        for (std::size_t i = 0; i < n; ++i) {
            const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
            window_[i] =
                static_cast<float>(0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x));
            windowSum_ += window_[i];
            windowSquares_ += static_cast<double>(window_[i]) * window_[i];
        }
        norm_ = 1.0 / (windowSum_ * windowSum_);
    }

    // The window's equivalent noise bandwidth, in bins.
    double noiseBandwidthBins() const {
        return static_cast<double>(window_.size()) * windowSquares_ / (windowSum_ * windowSum_);
    }

    // Bins from the lowest frequency to the highest (DC in the middle).
    const std::vector<double>& of(const std::vector<std::complex<float>>& frame) {
        const std::size_t n = window_.size();
        for (std::size_t i = 0; i < n; ++i) {
            fft_.in()[i][0] = frame[i].real() * window_[i];
            fft_.in()[i][1] = frame[i].imag() * window_[i];
        }
        fft_.run();
        for (std::size_t k = 0; k < n; ++k) {
            // Output bin j holds frequency j (j < n/2) or j - n; shift so
            // that index k runs from -n/2 upwards.
            std::size_t j = (k + n - n / 2) % n;
            double re = fft_.out()[j][0], im = fft_.out()[j][1];
            power_[k] = (re * re + im * im) * norm_;
        }
        return power_;
    }

private:
    std::vector<float> window_;
    double windowSum_ = 0;
    double windowSquares_ = 0;
    double norm_ = 0;
    FftPlan fft_;
    std::vector<double> power_;
};

// The frames' power summed per bin, over the whole capture and over the
// waterfall row being filled.
class PowerSums {
public:
    explicit PowerSums(std::size_t n) : total_(n, 0.0), row_(n, 0.0) {}

    void add(const std::vector<double>& power) {
        for (std::size_t k = 0; k < power.size(); ++k) {
            total_[k] += power[k];
            row_[k] += power[k];
        }
        ++inRow_;
    }

    std::uint64_t framesInRow() const { return inRow_; }

    // The row's mean in dB; the next frame starts a new row.
    std::vector<float> takeRow() {
        std::vector<float> db(row_.size());
        for (std::size_t k = 0; k < row_.size(); ++k) db[k] = toDb(row_[k] / static_cast<double>(inRow_));
        std::fill(row_.begin(), row_.end(), 0.0);
        inRow_ = 0;
        return db;
    }

    // The mean over all frames in dB.
    std::vector<float> averageDb(std::uint64_t frames) const {
        std::vector<float> db(total_.size());
        for (std::size_t k = 0; k < total_.size(); ++k) db[k] = toDb(total_[k] / static_cast<double>(frames));
        return db;
    }

private:
    std::vector<double> total_;
    std::vector<double> row_;
    std::uint64_t inRow_ = 0;
};

}  // namespace

Spectrum computeSpectrum(const SampleSource& source, std::uint64_t totalSamples, double sampleRate,
                         double centreHz, const SpectrumSettings& settings) {
    const std::size_t n = settings.fftSize;
    const std::uint64_t expectedFrames = wholeFrames(totalSamples, sampleRate, n);
    const std::uint64_t rows = std::max<std::uint64_t>(1, std::min<std::uint64_t>(settings.waterfallRows, expectedFrames));
    const std::uint64_t framesPerRow = expectedFrames / rows;

    FramePower power(n);
    Spectrum s;
    s.sampleRate = sampleRate;
    s.centreHz = centreHz;
    s.fftSize = n;
    s.rowSeconds = static_cast<double>(framesPerRow * n) / sampleRate;
    s.noiseBandwidthBins = power.noiseBandwidthBins();

    std::vector<std::complex<float>> frame(n);
    PowerSums sums(n);
    while (readFrame(source, frame)) {
        sums.add(power.of(frame));
        ++s.frames;
        // The last row takes the frames left over.
        if (sums.framesInRow() == framesPerRow && s.waterfallDb.size() + 1 < rows) s.waterfallDb.push_back(sums.takeRow());
    }
    if (s.frames == 0) {
        throw HostError(EXIT_INPUT, "the capture ended before one FFT frame", "check that the file is complete");
    }
    if (sums.framesInRow() > 0) s.waterfallDb.push_back(sums.takeRow());
    s.averageDb = sums.averageDb(s.frames);
    return s;
}

namespace {

Spectrum keepBins(const Spectrum& s, std::size_t first, std::size_t last) {
    if (first == 0 && last == s.bins()) return s;
    Spectrum out = s;
    out.firstBin = s.firstBin + first;
    auto cut = [&](const std::vector<float>& v) {
        return std::vector<float>(v.begin() + static_cast<std::ptrdiff_t>(first),
                                  v.begin() + static_cast<std::ptrdiff_t>(last));
    };
    out.averageDb = cut(s.averageDb);
    for (auto& row : out.waterfallDb) row = cut(row);
    return out;
}

}  // namespace

Spectrum cropSpectrum(const Spectrum& s, double spanHz) {
    const std::size_t n = s.fftSize;
    const double half = spanHz / 2 / s.binHz();
    std::size_t halfBins = std::max<std::size_t>(8, static_cast<std::size_t>(std::floor(half)));
    std::size_t centre = n / 2 - s.firstBin;
    std::size_t first = centre > halfBins ? centre - halfBins : 0;
    std::size_t last = std::min(s.bins(), centre + halfBins + 1);
    return keepBins(s, first, last);
}

Spectrum cropSpectrumTo(const Spectrum& s, double lowHz, double highHz) {
    // Kept bin k lies at offsetOfBin(k); keep those within [low, high].
    const double origin = s.offsetOfBin(0);
    const double lowBin = std::ceil((lowHz - origin) / s.binHz());
    const double highBin = std::floor((highHz - origin) / s.binHz());
    const auto first = static_cast<std::size_t>(std::clamp(lowBin, 0.0, static_cast<double>(s.bins() - 1)));
    const auto last = static_cast<std::size_t>(std::clamp(highBin + 1, static_cast<double>(first + 1),
                                                          static_cast<double>(s.bins())));
    return keepBins(s, first, last);
}

std::pair<double, double> viewAroundPeaks(const Spectrum& s, const std::vector<Peak>& peaks) {
    const double bandLow = s.offsetOfBin(0), bandHigh = s.offsetOfBin(static_cast<double>(s.bins() - 1));
    if (peaks.empty()) return {bandLow, bandHigh};
    double low = 0, high = 0;  // the centre is always in view
    for (const Peak& p : peaks) {
        low = std::min(low, p.offsetHz);
        high = std::max(high, p.offsetHz);
    }
    // A quarter of the width on each side, and room for a peak's label.
    const double margin = std::max(0.25 * (high - low), 40.0 * s.binHz());
    return {std::max(bandLow, low - margin), std::min(bandHigh, high + margin)};
}

float medianDb(const std::vector<float>& db) {
    if (db.empty()) return 0;
    std::vector<float> sorted = db;
    auto mid = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), mid, sorted.end());
    return *mid;
}

std::vector<Peak> findPeaks(const Spectrum& s, std::size_t count, double aboveFloorDb, std::size_t minSeparationBins) {
    const auto& db = s.averageDb;
    const std::size_t n = db.size();
    const float floor = medianDb(db);
    const float strongest = n > 0 ? *std::max_element(db.begin(), db.end()) : 0.0f;
    std::vector<std::size_t> candidates;
    for (std::size_t k = 1; k + 1 < n; ++k) {
        if (db[k] < floor + aboveFloorDb || db[k] < strongest - WINDOW_SIDELOBE_DB) continue;
        const std::size_t from = k > minSeparationBins ? k - minSeparationBins : 0;
        const std::size_t to = std::min(n - 1, k + minSeparationBins);
        bool highest = true;
        for (std::size_t j = from; j <= to && highest; ++j) {
            // Ties go to the lower bin, so a flat top yields one peak.
            highest = j == k || (j < k ? db[j] < db[k] : db[j] <= db[k]);
        }
        if (highest) candidates.push_back(k);
    }
    std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) { return db[a] > db[b]; });
    if (candidates.size() > count) candidates.resize(count);

    std::vector<Peak> peaks;
    for (std::size_t k : candidates) {
        // A parabola through the three bins places the tone between them.
        double a = db[k - 1], b = db[k], c = db[k + 1];
        double denominator = a - 2 * b + c;
        double delta = denominator != 0 ? 0.5 * (a - c) / denominator : 0.0;
        delta = std::clamp(delta, -0.5, 0.5);
        // The main lobe's power over the window's noise bandwidth is the
        // tone's power, wherever it falls between bins.
        double lobe = 0;
        const std::size_t from = k > MAIN_LOBE_HALF_BINS ? k - MAIN_LOBE_HALF_BINS : 0;
        const std::size_t to = std::min(n - 1, k + MAIN_LOBE_HALF_BINS);
        for (std::size_t j = from; j <= to; ++j) lobe += std::pow(10.0, db[j] / 10.0);
        peaks.push_back({s.offsetOfBin(static_cast<double>(k) + delta), toDb(lobe / s.noiseBandwidthBins), k});
    }
    return peaks;
}

}  // namespace vqrhost
