// SPDX-License-Identifier: MIT
// The signal's level for the progress line: the peak and the mean power
// of the samples written since the last report, in dBFS (a complex sample
// of magnitude 1.0 is 0 dBFS, as in the spectrum), and the samples that
// reached full scale since the start, which is where the receiver clips.
// Marker samples are not signal and are never measured. Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vqrhost {

// A rail at or beyond this is at full scale: band B's largest value,
// 32767 / 32768 (band A's 32-bit values reach it only at their top).
inline constexpr float CLIP_LEVEL = 32767.0f / 32768.0f;

struct Levels {
    double peakDbfs = 0;          // -inf when nothing was measured
    double meanDbfs = 0;          // -inf when nothing was measured
    std::uint64_t clipped = 0;    // since the start
};

class LevelMeter {
public:
    void add(const float* iq, std::size_t samples);
    // The levels since the last take, and the clipped samples so far.
    Levels take();

private:
    double peakPower_ = 0;
    double sumPower_ = 0;
    std::uint64_t samples_ = 0;
    std::uint64_t clipped_ = 0;
};

}  // namespace vqrhost
