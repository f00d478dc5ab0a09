// SPDX-License-Identifier: MIT
// What every capture file records about the stream it holds.
#pragma once

#include <chrono>
#include <ctime>
#include <cstdint>
#include <string>

namespace vqrhost {

struct CaptureInfo {
    std::int64_t centreHz = 0;       // the LO frequency that was set
    std::int32_t sampleRate = 0;     // complex samples per second delivered: the band's rate / decimation
    std::uint32_t decimation = 1;    // of the band's rate
    double bandwidthHz = 0;          // the flat part of the band delivered
    double correctionPpm = 0;        // the session's frequency correction
    std::chrono::system_clock::time_point start;  // when streaming started
    std::string hardware;            // e.g. "VQR2710 model 1"
    std::string band;                // "A" or "B"
};

// "2024-05-01T12:34:56.789Z"
std::string isoUtc(std::chrono::system_clock::time_point t);

// A frequency correction as written in the metadata: "0", "+10", "-2.5".
std::string ppmText(double ppm);

// A moment broken down in UTC, with its milliseconds.
struct UtcTime {
    std::tm fields;
    int milliseconds;
};
UtcTime utcTime(std::chrono::system_clock::time_point t);

}  // namespace vqrhost
