// SPDX-License-Identifier: MIT
// One half-band stage of a decimator: halves the rate of a stream of
// complex samples block by block, carrying its history (and an input left
// without its partner) from one block to the next. Owned by one decimator
// and used by the thread that runs it.
#pragma once

#include <cstddef>
#include <vector>

#include "dsp/halfband_taps.h"

namespace vqrdsp {

class HalfbandStage {
public:
    // `maxInput`: the most complex samples that one call to process() takes.
    HalfbandStage(HalfbandDesign design, std::size_t maxInput);

    // Forgets every input taken so far.
    void reset();

    // Takes `samples` (at most maxInput) complex samples from `in` and
    // writes one output for every second input counted since reset(), to
    // `out`; returns how many it wrote.
    std::size_t process(const float* in, std::size_t samples, float* out);

    // The delay through the stage, in its input samples.
    double delaySamples() const { return (double(design_.length()) - 1) / 2; }

private:
    HalfbandDesign design_;
    std::size_t maxInput_;
    // Complex samples, history first: the odd inputs (2K-1 of history) and
    // the even ones (K-1), then a block's worth of each.
    std::vector<float> odd_;
    std::vector<float> even_;
    // The last even input of a block that ended before its odd partner.
    bool pending_ = false;
    float pendingSample_[2] = {};

    std::size_t oddHistory() const { return 2 * design_.taps.size() - 1; }
    std::size_t evenHistory() const { return design_.taps.size() - 1; }
};

}  // namespace vqrdsp
