// SPDX-License-Identifier: MIT
// A SigMF recording: the samples as cf32_le or ci16_le in NAME.sigmf-data
// and the description in NAME.sigmf-meta (sample rate, centre frequency,
// start time, one annotation per marker, the marker samples annotated as
// not signal, and every gap: samples dropped or left out start a new
// capture segment whose core:global_index jumps by them, with an
// annotation). The metadata is written at the start and rewritten at every
// checkpoint and at the end, so an interrupted capture still has a valid
// pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/capture_info.h"
#include "host/output_file.h"
#include "host/sample_type.h"

namespace vqrhost {

// "out/cap" for "out/cap", "out/cap.sigmf", "out/cap.sigmf-meta" or
// "out/cap.sigmf-data".
std::string sigmfBase(const std::string& path);

class SigmfWriter {
public:
    SigmfWriter(const std::string& path, const CaptureInfo& info, SampleType type = SampleType::Cf32);

    void write(const float* iq, std::size_t samples);
    // The first sample after a marker run (the plug-in's marker flag).
    void addMarker(std::uint64_t sample) { markers_.push_back(sample); }
    // Samples in the file that are the stream's marker groups, not signal.
    void addNonSignal(std::uint64_t start, std::uint64_t count) { nonSignal_.push_back({start, count}); }
    // `skipped` stream samples are missing before file sample `at`: dropped
    // blocks (dropped) or marker samples left out on request.
    void addGap(std::uint64_t at, std::uint64_t skipped, bool dropped);
    void checkpoint();
    void finish();
    // After a failure of either file: the metadata brought up to date if
    // it can be; never throws.
    void salvage() noexcept;

    std::uint64_t samples() const { return samples_; }
    std::string description() const { return "SigMF " + metaPath_ + " + .sigmf-data"; }
    const std::string& metaPath() const { return metaPath_; }
    std::vector<std::string> files() const { return {metaPath_, data_.path()}; }

private:
    struct Span {
        std::uint64_t start, count;
    };
    struct Gap {
        std::uint64_t at, skipped;
        bool dropped;
    };
    struct Segment {
        std::uint64_t sampleStart, globalIndex;
    };
    void writeMeta() const;

    std::string metaPath_;
    OutputFile data_;
    CaptureInfo info_;
    SampleType type_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint64_t> markers_;
    std::vector<Span> nonSignal_;
    std::vector<Gap> gaps_;
    std::vector<Segment> segments_{{0, 0}};
    std::uint64_t skipped_ = 0;  // stream samples missing so far
    std::uint64_t samples_ = 0;
    bool finished_ = false;
};

}  // namespace vqrhost
