// SPDX-License-Identifier: MIT
#include "host/sample_assembler.h"

#include <algorithm>

namespace vqrhost {

SampleAssembler::SampleAssembler(CaptureOutputs& outputs, std::size_t markerSamples, bool leaveOutMarkers,
                                 std::optional<std::uint64_t> limit)
    : outputs_(outputs), markerSamples_(markerSamples), leaveOut_(leaveOutMarkers), limit_(limit) {}

// Appends a block's n samples to those held back, marks the marker runs that its flags reveal, and
// emits all but the tail. The three held vectors always describe the same samples.
void SampleAssembler::take(const IqBlock& block, std::size_t n) {
    if (block.droppedBefore > 0) {
        // What came before the gap is complete: no marker run spans a gap.
        emit(isMarker_.size());
        // Each lost block is counted as n samples, the size of the block that follows.
        dropped_ += block.droppedBefore * n;
        droppedBlocks_ += block.droppedBefore;
        outputs_.addGap(written_, block.droppedBefore * n, true);
    }
    const std::size_t base = isMarker_.size();
    held_.insert(held_.end(), block.iq(), block.iq() + 2 * n);
    isMarker_.resize(base + n, 0);
    flagged_.resize(base + n, 0);
    for (std::size_t j = 0; j < n; ++j) {
        if (!block.markers[j]) continue;
        ++markers_;
        const std::size_t at = base + j;
        flagged_[at] = 1;
        // Marks the samples before the flagged one, not that sample. With 4 marker samples and 4
        // held back, a flag on the new block's first sample has at = 4 and marks 0 to 3. The min
        // keeps the unsigned subtraction from wrapping near the start.
        for (std::size_t k = at - std::min(at, markerSamples_); k < at; ++k) isMarker_[k] = 1;
    }
    // The last samples may turn out to be a marker run's.
    const std::size_t keep = std::min(markerSamples_, isMarker_.size());
    emit(isMarker_.size() - keep);
}

// Only counts: no sample follows, so no gap is reported to the outputs.
void SampleAssembler::dropTrailing(std::uint64_t blocks, std::size_t n) {
    dropped_ += blocks * n;
    droppedBlocks_ += blocks;
}

void SampleAssembler::flush() { emit(isMarker_.size()); }

void SampleAssembler::emit(std::size_t count) {
    std::size_t at = 0;
    while (at < count && !full()) {
        const bool marker = isMarker_[at] != 0;
        std::size_t end = at;
        while (end < count && (isMarker_[end] != 0) == marker) ++end;
        std::size_t run = end - at;
        if (marker && leaveOut_) {
            // A run left out does not advance written_ and so does not use up the limit.
            outputs_.addGap(written_, run, false);
            leftOut_ += run;
        } else {
            // The loop condition ensures that written_ is below the limit, so this cannot wrap.
            // With a limit of 1000 and 990 written, a run of 25 is cut to 10.
            if (limit_) run = static_cast<std::size_t>(std::min<std::uint64_t>(run, *limit_ - written_));
            if (marker) {
                outputs_.addNonSignal(written_, run);
            } else {
                levels_.add(held_.data() + 2 * at, run);
            }
            for (std::size_t k = at; k < at + run; ++k) {
                // Positions count samples in the output, not in the stream, so written_ must not
                // move until after this loop.
                if (flagged_[k]) outputs_.addMarker(written_ + (k - at));
            }
            outputs_.write(held_.data() + 2 * at, run);
            written_ += run;
            if (run < end - at) break;  // the limit cut the run
        }
        // The flagged sample itself is signal: when it opens a signal run
        // its flag was written with that run.
        at = end;
    }
    // All count samples go, including those past the limit, which are thereby discarded.
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(2 * count));
    isMarker_.erase(isMarker_.begin(), isMarker_.begin() + static_cast<std::ptrdiff_t>(count));
    flagged_.erase(flagged_.begin(), flagged_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace vqrhost
