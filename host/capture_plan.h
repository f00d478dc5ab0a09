// SPDX-License-Identifier: MIT
// What a capture is asked to do, checked before anything is opened: the
// options as given on the command line and the plan made from them.
// Everything wrong with them is a usage error (EXIT_USAGE), found before
// the receiver or any file is touched. Main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/capture_outputs.h"

namespace vqrhost {

struct CaptureOptions {
    std::string frequency;
    std::string band;        // empty: not given (band B unless -s says otherwise)
    std::string sampleRate;  // -s: the band by its rate
    std::string bandBlock;
    std::string samples;
    std::string blocks;
    std::optional<double> duration;
    std::optional<double> ppm;   // -p: the session's frequency correction
    std::vector<std::string> outputs;
    std::string format;
    std::string type;
    std::string queue;
    bool lossless = false;
    bool allowDrops = false;
    bool keepMarkers = false;       // --keep-marker-samples
    bool leaveOutMarkers = false;   // --no-marker-samples: what is the default
    bool force = false;
    double stallSeconds = 5.0;
    bool quiet = false;
};

struct CapturePlan {
    std::int32_t frequency = 0;     // the frequency to tune to
    double correctionPpm = 0.0;     // the clock's error beyond the receiver's stored correction
    std::vector<std::uint8_t> block;
    std::uint32_t decimation = 1;   // of the band's rate, by -s
    std::vector<CaptureOutputs::Target> targets;
    std::optional<std::uint64_t> samples;  // limit given as samples
    std::optional<std::uint64_t> blocks;   // limit given as blocks
    std::optional<double> seconds;         // limit given as time
    std::optional<std::size_t> queueBlocks;  // --queue, if given
};

CapturePlan planCapture(const CaptureOptions& options);

// The LO asked of the plug-in: the frequency scaled by the correction.
std::int32_t loAsked(const CapturePlan& plan);

// The samples to write at `rate`, none for a capture until interrupted.
std::optional<std::uint64_t> sampleLimit(const CapturePlan& plan, std::int32_t rate);

// The samples in `seconds` at `rate`, rounded up. Throws HostError
// (EXIT_USAGE) naming the limit when they are more than COUNT_MAX.
std::uint64_t durationSamples(double seconds, std::int32_t rate);

// Why a band block cannot be sent, or nullopt: fewer bytes than its header
// (flags, spare, 3 target bytes, data length) or than its data length says.
std::optional<std::string> bandBlockProblem(const std::vector<std::uint8_t>& block);

}  // namespace vqrhost
