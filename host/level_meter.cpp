// SPDX-License-Identifier: MIT
#include "host/level_meter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vqrhost {

void LevelMeter::add(const float* iq, std::size_t samples) {
    for (std::size_t k = 0; k < samples; ++k) {
        const double i = iq[2 * k], q = iq[2 * k + 1];
        const double power = i * i + q * q;
        peakPower_ = std::max(peakPower_, power);
        sumPower_ += power;
        // A sample with both rails at full scale counts once.
        clipped_ += (std::fabs(iq[2 * k]) >= CLIP_LEVEL || std::fabs(iq[2 * k + 1]) >= CLIP_LEVEL) ? 1 : 0;
    }
    samples_ += samples;
}

Levels LevelMeter::take() {
    auto dbfs = [](double power) {
        return power > 0 ? 10.0 * std::log10(power) : -std::numeric_limits<double>::infinity();
    };
    Levels l;
    l.peakDbfs = dbfs(peakPower_);
    l.meanDbfs = dbfs(samples_ > 0 ? sumPower_ / static_cast<double>(samples_) : 0.0);
    l.clipped = clipped_;
    // Starts a new interval; clipped_ is left alone because it counts from the start.
    peakPower_ = 0;
    sumPower_ = 0;
    samples_ = 0;
    return l;
}

}  // namespace vqrhost
