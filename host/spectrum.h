// The averaged power spectrum of a capture and its waterfall, in dBFS: a
// complex tone of amplitude 1.0 reads 0 dBFS at its bin. Frames of
// `fftSize` samples with a Hann window, no overlap; bins are ordered from
// the lowest frequency to the highest (DC in the middle).
#pragma once

#include <complex>
#include <cstdint>
#include <functional>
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

    double binHz() const { return sampleRate / static_cast<double>(fftSize); }
    std::size_t bins() const { return averageDb.size(); }
    // Offset from the centre of the centre frequency of kept bin k.
    double offsetOfBin(double k) const {
        return (k + static_cast<double>(firstBin) - static_cast<double>(fftSize / 2)) * binHz();
    }
    double seconds() const { return static_cast<double>(frames * fftSize) / sampleRate; }
};

// Keeps only the bins within spanHz / 2 of the centre (at least 16 bins).
Spectrum cropSpectrum(const Spectrum& spectrum, double spanHz);

// Reads up to n samples into the buffer, returns how many (0 at the end).
using SampleSource = std::function<std::size_t(std::complex<float>*, std::size_t)>;

// `totalSamples` sizes the waterfall rows. Throws HostError (EXIT_USAGE)
// when the capture is shorter than one frame or the settings are unusable.
Spectrum computeSpectrum(const SampleSource& source, std::uint64_t totalSamples, double sampleRate,
                         double centreHz, const SpectrumSettings& settings);

struct Peak {
    double offsetHz;  // from the centre, refined between bins
    float levelDb;
    std::size_t bin;
};

// The strongest local maxima of the average, at least `aboveFloorDb` over
// its median and `minSeparationBins` apart, strongest first.
std::vector<Peak> findPeaks(const Spectrum& spectrum, std::size_t count, double aboveFloorDb = 10.0,
                            std::size_t minSeparationBins = 4);

// The median of the average: the noise floor for ranges and peaks.
float medianDb(const std::vector<float>& db);

}  // namespace vqrhost
