// SPDX-License-Identifier: MIT
// The chain: the input in blocks of at most BLOCK_SAMPLES, each block
// through every stage in turn (two buffers taking turns between stages),
// the last stage writing to the caller's buffer.
#include "dsp/decimator.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace vqrdsp {

namespace {

// Input samples per block: the stages' buffers stay in the first level
// of cache.
constexpr std::size_t BLOCK_SAMPLES = 2048;

}  // namespace

bool Decimator::validFactor(std::uint32_t factor) {
    return std::has_single_bit(factor) && factor <= (1u << MAX_HALFBAND_STAGES);
}

Decimator::Decimator(std::uint32_t factor) : factor_(factor) {
    if (!validFactor(factor)) throw std::invalid_argument("decimation factor is not 1, 2, 4, 8 or 16");
    const std::size_t count = std::size_t(std::countr_zero(factor));
    std::size_t maxInput = BLOCK_SAMPLES;
    for (std::size_t s = 0; s < count; ++s) {
        stages_.emplace_back(halfbandFromEnd(count - s), maxInput);
        maxInput = maxInput / 2 + 1;
    }
    for (std::vector<float>& buffer : between_) buffer.resize(2 * (BLOCK_SAMPLES / 2 + 1));
}

void Decimator::reset() {
    for (HalfbandStage& stage : stages_) stage.reset();
    phase_ = 0;
}

std::size_t Decimator::process(const float* in, std::size_t samples, float* out) {
    phase_ = std::uint32_t((phase_ + samples) % factor_);
    if (stages_.empty()) {
        std::copy_n(in, 2 * samples, out);
        return samples;
    }
    std::size_t written = 0;
    for (std::size_t done = 0; done < samples;) {
        const std::size_t block = std::min(BLOCK_SAMPLES, samples - done);
        const float* from = in + 2 * done;
        std::size_t count = block;
        for (std::size_t s = 0; s < stages_.size(); ++s) {
            float* to = s + 1 == stages_.size() ? out + 2 * written : between_[s % 2].data();
            count = stages_[s].process(from, count, to);
            from = to;
        }
        written += count;
        done += block;
    }
    return written;
}

double Decimator::delayInputSamples() const {
    double delay = 0;
    double step = 1;  // input samples per sample at the stage's input
    for (const HalfbandStage& stage : stages_) {
        delay += stage.delaySamples() * step;
        step *= 2;
    }
    return delay;
}

}  // namespace vqrdsp
