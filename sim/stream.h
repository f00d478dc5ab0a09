// SPDX-License-Identifier: MIT
// The receiver's bulk IN stream: a byte sequence of 8-byte sample groups
// (scene, counter pattern or replayed bytes) with a marker pair at every
// start and band switch, and the stream time that paces it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/scene.h"
#include "sim/sim.h"

namespace vqr::sim::detail {

class Stream {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    struct Produced {
        std::uint64_t firstSample;
        std::uint64_t samples;
    };

    void configure(const SignalConfig& signal);
    void setTuning(std::uint32_t tuningWord);

    // The band register changed. While running, the new format begins
    // after a marker pair at the next group boundary.
    void selectBand(bool bandA, TimePoint now);

    // The stream (re)starts now: a marker pair, then the band's format.
    void begin(bool bandA, TimePoint now);
    void end();
    bool running() const { return isRunning; }

    // Bytes whose stream time has passed and that no read has taken yet.
    double available(TimePoint now) const;
    // While running: the moment from which available() reaches `bytes`.
    TimePoint dueAt(double bytes) const;

    // The next `length` bytes of the stream.
    Produced produce(std::uint8_t* out, std::size_t length);

    std::uint64_t nextSample() const { return sampleCounter; }

private:
    void writeData(std::uint8_t* out, std::size_t groups);
    Produced writeGroups(std::uint8_t* out, std::size_t groups);
    double byteRate() const;

    SignalSource source = SignalSource::Scene;
    Scene scene;
    std::vector<std::uint8_t> replayBytes;
    std::size_t replayPosition = 0;

    bool isRunning = false;
    bool targetBandA = true;  // the band register
    bool formatBandA = true;  // the format of the groups now sent
    int markersDue = 0;
    std::uint64_t sampleCounter = 0;

    // A group cut by the end of a read: the rest goes to the next read.
    std::uint8_t carry[8] = {};
    std::size_t carryLength = 0;
    std::size_t carryPosition = 0;

    // Stream time: bytes due at `origin` and the rate since then.
    TimePoint origin{};
    double bytesAtOrigin = 0.0;
    double consumed = 0.0;
};

}  // namespace vqr::sim::detail
