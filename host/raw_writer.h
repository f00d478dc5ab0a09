// SPDX-License-Identifier: MIT
// Raw interleaved IQ, cf32 (float32), cs16 (int16) or cs8 (int8), little-endian, to a
// file or to standard output ("-"), with nothing else: the reader must know
// the sample rate and centre frequency. Gaps and marker samples leave no
// trace in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/output_file.h"
#include "host/sample_type.h"

namespace vqrhost {

class RawWriter {
public:
    explicit RawWriter(const std::string& path, SampleType type = SampleType::Cf32) : file_(path), type_(type) {}

    void write(const float* iq, std::size_t samples) {
        if (type_ != SampleType::Cf32) {
            toIntegerSamples(iq, samples, type_, scratch_);
            file_.write(scratch_.data(), scratch_.size());
        } else {
            file_.write(iq, samples * 2 * sizeof(float));
        }
        samples_ += samples;
    }
    void addMarker(std::uint64_t /*sample*/) {}
    void addNonSignal(std::uint64_t /*start*/, std::uint64_t /*count*/) {}
    void addGap(std::uint64_t /*at*/, std::uint64_t /*skipped*/, bool /*dropped*/) {}
    void checkpoint() { file_.flush(); }
    void finish() { file_.close(); }
    // After a failure: nothing to patch, just let the file go.
    void salvage() noexcept { file_.abandon(); }

    std::uint64_t samples() const { return samples_; }
    std::string description() const {
        return file_.seekable() ? std::string(sampleTypeName(type_)) + " " + file_.path()
                                : std::string(sampleTypeName(type_)) + " to standard output";
    }
    const std::string& path() const { return file_.path(); }
    std::vector<std::string> files() const { return {file_.path()}; }

private:
    OutputFile file_;
    SampleType type_;
    std::vector<std::uint8_t> scratch_;
    std::uint64_t samples_ = 0;
};

}  // namespace vqrhost
