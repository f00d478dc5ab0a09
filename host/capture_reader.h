// SPDX-License-Identifier: MIT
// Reading captures back: WAV/RF64 (two channels, I and Q, read through
// libsndfile), SigMF (cf32_le, ci16_le or ci8) and raw cf32, cs16 or cs8. The sample rate and centre frequency
// come from the file where it records them; the caller supplies them for
// raw files.
#pragma once

#include <complex>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sndfile.h>
#include <string>

#include "host/capture_outputs.h"
#include "host/sample_type.h"

namespace vqrhost {

struct CaptureSource {
    std::string dataPath;           // the file that holds the samples
    bool wav = false;               // read through libsndfile, which finds the samples itself
    std::uint64_t dataOffset = 0;   // first sample byte (SigMF, raw)
    std::uint64_t samples = 0;      // complex samples
    SampleType type = SampleType::Cf32;
    std::optional<double> sampleRate;
    std::optional<double> centreHz;
};

// Throws HostError (EXIT_INPUT) naming the capture and what is wrong with it.
[[noreturn]] void unreadableCapture(const std::string& path, const std::string& why);

// Throws HostError (EXIT_INPUT) when the file cannot be read or is not a
// capture of a known kind.
CaptureSource inspectCapture(const std::string& path, std::optional<FileFormat> forced);

// Sequential reading of the samples that inspectCapture found.
class SampleReader {
public:
    explicit SampleReader(const CaptureSource& source);
    ~SampleReader();
    SampleReader(const SampleReader&) = delete;
    SampleReader& operator=(const SampleReader&) = delete;

    // Up to `count` samples; fewer only at the end of the data. A float
    // value that is not a number or infinite (a damaged file: no writer of
    // ours makes one) reads as 0, so that one bad value does not turn every
    // average into NaN; they are counted.
    std::size_t read(std::complex<float>* out, std::size_t count);
    // Samples read so far with a value that read as 0 for being no number.
    std::uint64_t notNumbers() const { return notNumbers_; }

private:
    CaptureSource source_;
    std::FILE* file_ = nullptr;
    SNDFILE* sound_ = nullptr;
    std::uint64_t remaining_ = 0;
    std::uint64_t notNumbers_ = 0;
};

}  // namespace vqrhost
