// SPDX-License-Identifier: MIT
// A half-band stage: each block is split into its even and odd inputs
// behind the history that the previous blocks left, filtered at every odd
// input (the only ones at which an output is due), and the newest history
// moved to the front for the next block.
#include "dsp/halfband_stage.h"

#include <algorithm>
#include <cassert>

#include "dsp/decimator_kernel.h"

namespace vqrdsp {

HalfbandStage::HalfbandStage(HalfbandDesign design, std::size_t maxInput)
    : design_(design),
      maxInput_(maxInput),
      odd_(2 * (oddHistory() + maxInput / 2 + 1)),
      even_(2 * (evenHistory() + maxInput / 2 + 1)) {}

void HalfbandStage::reset() {
    std::fill(odd_.begin(), odd_.end(), 0.0f);
    std::fill(even_.begin(), even_.end(), 0.0f);
    pending_ = false;
}

std::size_t HalfbandStage::process(const float* in, std::size_t samples, float* out) {
    assert(samples <= maxInput_);
    if (samples == 0) return 0;
    float* odd = odd_.data() + 2 * oddHistory();
    float* even = even_.data() + 2 * evenHistory();
    std::size_t outputs = 0;
    std::size_t taken = 0;
    if (pending_) {
        even[0] = pendingSample_[0];
        even[1] = pendingSample_[1];
        odd[0] = in[0];
        odd[1] = in[1];
        outputs = 1;
        taken = 1;
    }
    const std::size_t pairs = (samples - taken) / 2;
    splitRun(in + 2 * taken, pairs, even + 2 * outputs, odd + 2 * outputs);
    outputs += pairs;
    taken += 2 * pairs;
    pending_ = taken < samples;
    if (pending_) {
        pendingSample_[0] = in[2 * taken];
        pendingSample_[1] = in[2 * taken + 1];
    }
    if (outputs == 0) return 0;
    halfbandRun(odd_.data(), even_.data(), design_.taps.data(), design_.taps.size(), outputs, out);
    // The newest history, to the front.
    std::copy_n(odd_.data() + 2 * outputs, 2 * oddHistory(), odd_.data());
    std::copy_n(even_.data() + 2 * outputs, 2 * evenHistory(), even_.data());
    return outputs;
}

}  // namespace vqrdsp
