// SPDX-License-Identifier: MIT
// Decimation of a stream of complex float32 samples by 1, 2, 4, 8 or 16:
// a chain of half-band stages (dsp/halfband_taps.h) whose state carries
// across calls, so that a stream cut into blocks of any length comes out
// as if it had been taken whole. One decimator serves one stream: it is
// used by one thread at a time and owns its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/halfband_stage.h"

namespace vqrdsp {

// A chain of half-band stages that divides the rate by `factor`; state carried across calls.
class Decimator {
public:
    explicit Decimator(std::uint32_t factor);    // 1 (pass-through), 2, 4, 8 or 16
    std::uint32_t factor() const { return factor_; }
    void reset();                                  // forget all history (a band switch, a restart)
    // Consumes `samples` complex float32 samples (I, Q interleaved) from `in` and writes
    // the outputs to `out` (room for samples / factor + 1 complex samples); returns how many it wrote.
    std::size_t process(const float* in, std::size_t samples, float* out);
    // Input samples taken since the last output was written (0 .. factor-1):
    // input j of the next call becomes part of output (phase() + j) / factor of that call.
    std::uint32_t phase() const { return phase_; }
    // The delay through the chain, in input samples (for the docs and for aligning markers).
    // Output m after a reset is the filtered input as of input factor*(m+1) - 1,
    // whose centre lies this many input samples before it.
    double delayInputSamples() const;

    // Whether `factor` is one that a decimator takes.
    static bool validFactor(std::uint32_t factor);

private:
    std::uint32_t factor_;
    std::uint32_t phase_ = 0;
    std::vector<HalfbandStage> stages_;  // first (the input's rate) to last
    // Between stages: one block's outputs of stage s, the input of stage s+1.
    std::vector<float> between_[2];
};

}  // namespace vqrdsp
