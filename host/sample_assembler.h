// SPDX-License-Identifier: MIT
// Turns the plug-in's blocks into what the outputs receive, on the main
// thread. The stream's marker groups are converted as samples by the
// plug-in (two groups: four samples in band B, two in band A) and the
// sample after them carries the marker flag; so the last few samples of a
// block are held back until the next block shows whether they were marker
// samples. Marker samples are annotated as not signal, or left out when
// asked; dropped blocks become gaps. Also stops at the sample limit.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "extio_client/block_queue.h"
#include "host/capture_outputs.h"
#include "host/level_meter.h"

namespace vqrhost {
using namespace extio_client;

class SampleAssembler {
public:
    // markerSamples: samples that one marker run converts into (2 band A,
    // 4 band B). limit: samples to write, none for no limit.
    SampleAssembler(CaptureOutputs& outputs, std::size_t markerSamples, bool leaveOutMarkers,
                    std::optional<std::uint64_t> limit);

    void take(const IqBlock& block, std::size_t blockSamples);
    // Blocks dropped at the end, after the last block taken.
    void dropTrailing(std::uint64_t blocks, std::size_t blockSamples);
    // Writes what was held back; call once, at the end.
    void flush();

    bool full() const { return limit_ && written_ >= *limit_; }
    std::uint64_t written() const { return written_; }         // samples in every output
    std::uint64_t markers() const { return markers_; }         // marker flags seen
    std::uint64_t droppedSamples() const { return dropped_; }  // in gaps
    std::uint64_t droppedBlocks() const { return droppedBlocks_; }
    std::uint64_t leftOut() const { return leftOut_; }         // marker samples not written
    // The level of the signal written, marker samples never included.
    LevelMeter& levels() { return levels_; }

private:
    // Writes held_[0, count) to the outputs, by runs of signal and marker.
    void emit(std::size_t count);

    CaptureOutputs& outputs_;
    const std::size_t markerSamples_;
    const bool leaveOut_;
    const std::optional<std::uint64_t> limit_;

    std::vector<float> held_;             // samples not yet written, 2 floats each
    std::vector<std::uint8_t> isMarker_;  // per held sample: a marker group's sample
    std::vector<std::uint8_t> flagged_;   // per held sample: the plug-in's marker flag
    std::uint64_t written_ = 0, markers_ = 0, dropped_ = 0, droppedBlocks_ = 0, leftOut_ = 0;
    LevelMeter levels_;
};

}  // namespace vqrhost
