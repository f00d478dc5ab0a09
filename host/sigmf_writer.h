// A SigMF recording: the samples as cf32_le in NAME.sigmf-data and the
// description in NAME.sigmf-meta (sample rate, centre frequency, start
// time, and one annotation per marker). The metadata is written at the
// start and rewritten at every checkpoint and at the end, so an
// interrupted capture still has a valid pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/capture_info.h"
#include "host/output_file.h"

namespace vqrhost {

// "out/cap" for "out/cap", "out/cap.sigmf", "out/cap.sigmf-meta" or
// "out/cap.sigmf-data".
std::string sigmfBase(const std::string& path);

class SigmfWriter {
public:
    SigmfWriter(const std::string& path, const CaptureInfo& info);

    void write(const float* iq, std::size_t samples);
    void addMarker(std::uint64_t sample) { markers_.push_back(sample); }
    void checkpoint();
    void finish();

    std::uint64_t samples() const { return samples_; }
    std::string description() const { return "SigMF " + metaPath_ + " + .sigmf-data"; }
    const std::string& metaPath() const { return metaPath_; }

private:
    void writeMeta() const;

    std::string metaPath_;
    OutputFile data_;
    CaptureInfo info_;
    std::vector<std::uint64_t> markers_;
    std::uint64_t samples_ = 0;
    bool finished_ = false;
};

}  // namespace vqrhost
