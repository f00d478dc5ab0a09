// SPDX-License-Identifier: MIT
// The capture's progress line, once a second on standard error, and its
// closing summary. On a terminal the line is rewritten in place; otherwise
// (a log, a test) each report is a line of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "host/level_meter.h"

namespace vqrhost {

struct ProgressSnapshot {
    double elapsedSeconds = 0;
    std::uint64_t blocks = 0;          // blocks written
    double samplesPerSecond = 0;       // over the last report interval
    Levels levels;                     // of the signal written over the last interval
    std::int32_t status = 0;           // status argument of the latest block
    std::uint64_t markers = 0;         // marked samples written
    std::uint64_t dropped = 0;         // blocks lost because the writer fell behind
};

// "elapsed 3.0 s  blocks 1500  6.144 MS/s  peak -17.0 dBFS  mean -19.5 dBFS  clipped 0
//  status STATUS_OK (0)  markers 1  dropped 0" (one line)
std::string progressLine(const ProgressSnapshot& s);

// "6.144 MS/s", "192.0 kS/s", "512 S/s".
std::string rateText(double samplesPerSecond);

class ProgressMeter {
public:
    ProgressMeter(std::FILE* out, bool enabled);
    // Prints when a second has passed since the last report; true then.
    bool due(std::chrono::steady_clock::time_point now) const;
    void report(std::chrono::steady_clock::time_point now, ProgressSnapshot snapshot, std::uint64_t samplesSoFar);
    // Ends an in-place line before the summary.
    void finish();

private:
    std::FILE* out_;
    bool enabled_;
    bool terminal_;
    bool pending_ = false;
    std::chrono::steady_clock::time_point last_;
    std::uint64_t lastSamples_ = 0;
};

}  // namespace vqrhost
