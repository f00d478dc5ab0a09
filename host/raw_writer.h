// Raw interleaved float32 IQ (cf32, little-endian), to a file or to
// standard output ("-"), with nothing else: the reader must know the
// sample rate and centre frequency.
#pragma once

#include <cstdint>
#include <string>

#include "host/output_file.h"

namespace vqrhost {

class RawWriter {
public:
    explicit RawWriter(const std::string& path) : file_(path) {}

    void write(const float* iq, std::size_t samples) {
        file_.write(iq, samples * 2 * sizeof(float));
        samples_ += samples;
    }
    void addMarker(std::uint64_t /*sample*/) {}
    void checkpoint() { file_.flush(); }
    void finish() { file_.close(); }

    std::uint64_t samples() const { return samples_; }
    std::string description() const {
        return file_.seekable() ? "cf32 " + file_.path() : std::string("cf32 to standard output");
    }

private:
    OutputFile file_;
    std::uint64_t samples_ = 0;
};

}  // namespace vqrhost
