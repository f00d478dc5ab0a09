// SPDX-License-Identifier: MIT
#include "extio_client/block_decimator.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "extio_client/marker_samples.h"

namespace extio_client {

namespace {

std::size_t chainIndex(std::uint32_t factor) {
    if (factor == 0 || !std::has_single_bit(factor) || factor > 16) {
        throw std::invalid_argument("a decimation factor is 1, 2, 4, 8 or 16");
    }
    return static_cast<std::size_t>(std::countr_zero(factor));
}

}  // namespace

BlockDecimator::BlockDecimator(BlockQueue& queue)
    : queue_(queue),
      block_(2 * queue.samplesPerBlock()),
      flags_(queue.samplesPerBlock()),
      scratch_(2 * (queue.samplesPerBlock() + 1)) {
    for (std::size_t k = 0; k < chains_.size(); ++k) {
        chains_[k] = std::make_unique<vqrdsp::Decimator>(std::uint32_t{1} << k);
    }
    chain_ = chains_[0].get();
}

void BlockDecimator::select(const vqrdsp::RateChoice& choice) {
    chainIndex(choice.factor);  // refuses a factor that has no chain
    (choice.bandA ? factorA_ : factorB_).store(choice.factor);
    selectedBandA_.store(choice.bandA);
}

BlockDecimator::Look BlockDecimator::lookOf(const float* s) {
    if (isMarkerA(s)) return Look::MarkerA;
    if (isMarkerB(s)) return Look::MarkerB;
    return Look::Signal;
}

// Nothing to decimate in this block: the band received is taken at its
// own rate, and a flag in the block, which may switch the band, switches to
// one that is too.
bool BlockDecimator::fastPath(bool flagged) const {
    return filled_ == 0 && heldSamples_ == 0 && !flagNext_ && chain_->factor() == 1 && factor(bandA_) == 1 &&
           (!flagged || factor(!bandA_) == 1);
}

void BlockDecimator::push(const float* iq, const std::uint8_t* markers, std::int32_t status) {
    const std::size_t n = queue_.samplesPerBlock();
    status_ = status;
    if (!bandKnown_) bandA_ = selectedBandA_.load();
    const bool flagged = anyFlagSet(markers, n);
    if (fastPath(flagged)) {
        // Nothing to decimate: the block as it came, the band followed at
        // its last flag for when a factor is chosen.
        if (flagged) {
            for (std::size_t j = n; j-- > 0;) {
                if (markers[j] == 0) continue;
                const Look before = j > 0 ? lookOf(iq + 2 * (j - 1)) : lastLook_;
                if (before != Look::Signal) {
                    bandA_ = before == Look::MarkerA;
                    bandKnown_ = true;
                }
                break;
            }
        }
        noteTail(iq, n);
        queue_.push(iq, markers, status, flagged);
        return;
    }
    // A new factor for the band being received, which no marker announces.
    if (chain_->factor() != factor(bandA_)) restart();
    std::size_t from = 0;
    if (flagged) {
        for (std::size_t j = 0; j < n; ++j) {
            if (markers[j] == 0) continue;
            segment(iq, from, j, true);
            from = j;
        }
    }
    segment(iq, from, n, false);
    noteTail(iq, n);
}

void BlockDecimator::noteTail(const float* iq, std::size_t n) {
    if (n > 0) lastLook_ = lookOf(iq + 2 * (n - 1));
}

// The samples held back, then iq[from, to): the marker-like samples at the
// end (a run, or the beginning of one) are kept from the chain. Before a
// flag they are the run, handed on as they are; at the block's end they
// wait for the next block to tell.
void BlockDecimator::segment(const float* iq, std::size_t from, std::size_t to, bool atFlag) {
    const std::size_t held = heldSamples_;
    const std::size_t total = held + (to - from);
    auto at = [&](std::size_t p) { return p < held ? held_.data() + 2 * p : iq + 2 * (from + p - held); };
    // A run that ended the previous block with nothing held (it went on
    // the direct path) still tells the band.
    const Look look = total > 0 ? lookOf(at(total - 1)) : atFlag ? lastLook_ : Look::Signal;
    std::size_t run = 0;
    if (look != Look::Signal) {
        const std::size_t longest = look == Look::MarkerA ? MARKER_RUN_A : MARKER_RUN_B;
        while (run < longest && run < total && lookOf(at(total - 1 - run)) == look) ++run;
    }
    const std::size_t signal = total - run;
    if (signal > 0) {
        if (held > 0) feed(held_.data(), std::min(held, signal));
        if (signal > held) feed(iq + 2 * from, signal - held);
    }
    std::array<float, 2 * 4> tail{};
    for (std::size_t p = signal; p < total; ++p) std::copy(at(p), at(p) + 2, tail.begin() + 2 * (p - signal));
    if (atFlag) {
        flagNext_ = false;  // a marker sample never carries the flag; the restart below gives it on
        append(tail.data(), run);
        heldSamples_ = 0;
        if (look != Look::Signal) {
            bandA_ = look == Look::MarkerA;
            bandKnown_ = true;
        }
        restart();
        flagNext_ = true;
    } else {
        held_ = tail;
        heldSamples_ = run;
    }
}

void BlockDecimator::restart() {
    chain_ = chains_[chainIndex(factor(bandA_))].get();
    chain_->reset();
}

void BlockDecimator::feed(const float* iq, std::size_t samples) {
    const std::size_t perBlock = queue_.samplesPerBlock();
    const std::uint32_t f = chain_->factor();
    while (samples > 0) {
        const std::size_t take = std::min(samples, perBlock);
        const std::size_t room = perBlock - filled_;
        if (room >= take / f + 1) {
            // Straight into the block: its flags are clear there but for
            // a restart's first output.
            const std::size_t got = chain_->process(iq, take, block_.data() + 2 * filled_);
            if (flagNext_ && got > 0) {
                flags_[filled_] = 1;
                flagged_ = true;
                flagNext_ = false;
            }
            filled_ += got;
            if (filled_ == perBlock) deliver();
        } else {
            const std::size_t got = chain_->process(iq, take, scratch_.data());
            append(scratch_.data(), got);
        }
        iq += 2 * take;
        samples -= take;
    }
}

void BlockDecimator::append(const float* iq, std::size_t samples) {
    const std::size_t perBlock = queue_.samplesPerBlock();
    while (samples > 0) {
        const std::size_t take = std::min(samples, perBlock - filled_);
        std::copy(iq, iq + 2 * take, block_.begin() + static_cast<std::ptrdiff_t>(2 * filled_));
        if (flagNext_) {
            flags_[filled_] = 1;
            flagged_ = true;
            flagNext_ = false;
        }
        filled_ += take;
        if (filled_ == perBlock) deliver();
        iq += 2 * take;
        samples -= take;
    }
}

void BlockDecimator::deliver() {
    queue_.push(block_.data(), flags_.data(), status_);
    if (flagged_) std::fill(flags_.begin(), flags_.end(), 0);
    flagged_ = false;
    filled_ = 0;
}

}  // namespace extio_client
