// SPDX-License-Identifier: MIT
// The averaged power spectrum of a capture and its waterfall, in dBFS: a
// complex tone of amplitude 1.0 centred on a bin reads 0 dBFS there. Frames
// of `fftSize` samples with a 4-term Blackman-Harris window (sidelobes
// 92 dB down, so weak carriers are not hidden in a strong one's skirts),
// no overlap; bins are ordered from the lowest frequency to the highest
// (DC in the middle). A peak's level is the power of its whole main lobe,
// so a tone between two bins reads its true level.
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace vqrhost {

struct SpectrumSettings {
    std::size_t fftSize = 4096;
    std::size_t waterfallRows = 256;  // at most; fewer for short captures
};

struct Spectrum {
    double sampleRate = 0;
    double centreHz = 0;
    std::size_t fftSize = 0;
    std::size_t firstBin = 0;                     // FFT bin of averageDb[0]: 0 unless cropped
    std::uint64_t frames = 0;                     // FFTs averaged
    std::vector<float> averageDb;                 // the bins kept: all fftSize unless cropped
    std::vector<std::vector<float>> waterfallDb;  // rows of the same bins, oldest first
    double rowSeconds = 0;                        // time that one waterfall row covers
    double noiseBandwidthBins = 1;                // the window's equivalent noise bandwidth

    double binHz() const { return sampleRate / static_cast<double>(fftSize); }
    std::size_t bins() const { return averageDb.size(); }
    // Offset from the centre of the centre frequency of kept bin k.
    double offsetOfBin(double k) const {
        return (k + static_cast<double>(firstBin) - static_cast<double>(fftSize / 2)) * binHz();
    }
    double seconds() const { return static_cast<double>(frames * fftSize) / sampleRate; }
};

// Half the width of the window's main lobe, in bins.
inline constexpr std::size_t MAIN_LOBE_HALF_BINS = 4;
// How far below its main lobe the window's highest sidelobe lies: anything
// weaker than the strongest peak by more than this may be its leakage.
inline constexpr double WINDOW_SIDELOBE_DB = 92.0;

// Keeps only the bins within spanHz / 2 of the centre (at least 16 bins).
Spectrum cropSpectrum(const Spectrum& spectrum, double spanHz);
// Keeps only the bins from lowHz to highHz (offsets from the centre).
Spectrum cropSpectrumTo(const Spectrum& spectrum, double lowHz, double highHz);

// Reads up to n samples into the buffer, returns how many (0 at the end).
using SampleSource = std::function<std::size_t(std::complex<float>*, std::size_t)>;

// `totalSamples` sizes the waterfall rows. Throws HostError (EXIT_USAGE)
// when the capture is shorter than one frame or the settings are unusable.
Spectrum computeSpectrum(const SampleSource& source, std::uint64_t totalSamples, double sampleRate,
                         double centreHz, const SpectrumSettings& settings);

struct Peak {
    double offsetHz;  // from the centre, refined between bins
    float levelDb;    // the main lobe's power: the tone's level
    std::size_t bin;
};

// The strongest peaks of the average, strongest first: bins that are the
// highest within `minSeparationBins` on either side (so a peak's own lobe
// and its neighbours' skirts yield no others), at least `aboveFloorDb`
// over the median and no further below the strongest bin than the window's
// sidelobes.
std::vector<Peak> findPeaks(const Spectrum& spectrum, std::size_t count, double aboveFloorDb = 10.0,
                            std::size_t minSeparationBins = 2 * MAIN_LOBE_HALF_BINS);

// The offsets (low, high) of a view that shows the centre and every peak
// with a margin around them; the whole band when there are none.
std::pair<double, double> viewAroundPeaks(const Spectrum& spectrum, const std::vector<Peak>& peaks);

// The median of the average: the noise floor for ranges and peaks.
float medianDb(const std::vector<float>& db);

}  // namespace vqrhost
