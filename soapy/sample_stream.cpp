// SPDX-License-Identifier: MIT
#include "soapy/sample_stream.h"

#include <SoapySDR/Errors.h>

#include <algorithm>

namespace vqrsoapy {

namespace {

// Marker groups (FF 7F 00 80 FF 7F 00 80) as the plug-in converts them: in
// band A each is one sample 0x80007FFF / 2^31 on both rails; in band B each
// is two samples 0x7FFF / 2^15 and 0x8000 / 2^15 (Q first while IQ is
// swapped).
constexpr float MARKER_A = -0.9999847412109375f;
constexpr float MARKER_B_HIGH = 0.999969482421875f;
constexpr float MARKER_B_LOW = -1.0f;
constexpr std::size_t MARKER_RUN_A = 2;
constexpr std::size_t MARKER_RUN_B = 4;

bool isMarkerA(const float* s) { return s[0] == MARKER_A && s[1] == MARKER_A; }
bool isMarkerB(const float* s) {
    return (s[0] == MARKER_B_HIGH && s[1] == MARKER_B_LOW) || (s[0] == MARKER_B_LOW && s[1] == MARKER_B_HIGH);
}

// How many of the last of `n` samples look like a marker run's, at most
// the longest run.
std::size_t markerLikeEnd(const float* iq, std::size_t n) {
    std::size_t k = 0;
    while (k < MARKER_RUN_B && k < n && (isMarkerA(iq + 2 * (n - k - 1)) || isMarkerB(iq + 2 * (n - k - 1)))) ++k;
    return k;
}

}  // namespace

void SampleStream::restart() {
    release();
    stashed_.reset();
    overflowPending_ = false;
    while (auto old = queue_.pop(std::chrono::milliseconds(0))) queue_.recycle(std::move(old));
    carrySamples_ = 0;
    firstBlock_ = true;
    opening_ = true;
    discardedOpening_ = 0;
}

void SampleStream::release() {
    spans_.clear();
    spanIndex_ = 0;
    spanOffset_ = 0;
    if (block_) queue_.recycle(std::move(block_));
}

// Cuts the current block into spans: the held-back tail of the previous
// block first, then the block without marker samples, split at each marker;
// its own tail is held back for the next block.
void SampleStream::prepare() {
    const float* iq = block_->iq.data();
    const std::uint8_t* flags = block_->markers.data();
    const auto n = static_cast<std::ptrdiff_t>(block_->markers.size());

    std::copy(carry_.begin(), carry_.end(), lead_.begin());
    auto leadSamples = static_cast<std::ptrdiff_t>(carrySamples_);
    bool leadPlaced = false;
    std::ptrdiff_t from = 0;  // first block sample not yet in a span

    // Sample i of the block; negative i reach back into the lead.
    auto at = [&](std::ptrdiff_t i) { return i >= 0 ? iq + 2 * i : lead_.data() + 2 * (leadSamples + i); };
    auto placeUntil = [&](std::ptrdiff_t to) {
        if (!leadPlaced) {
            if (to < 0) leadSamples = std::max<std::ptrdiff_t>(leadSamples + to, 0);
            if (leadSamples > 0) spans_.push_back({lead_.data(), static_cast<std::size_t>(leadSamples), false});
            leadPlaced = true;
        }
        if (to > from) spans_.push_back({iq + 2 * from, static_cast<std::size_t>(to - from), false});
    };

    // Most blocks have no flag at all: the queue says so, sparing the scan.
    const std::ptrdiff_t scanned = block_->flagged ? n : 0;
    for (std::ptrdiff_t j = 0; j < scanned; ++j) {
        if (flags[j] == 0) continue;
        const std::ptrdiff_t earliest = -leadSamples;
        std::ptrdiff_t cut = j;
        if (j - 1 >= earliest) {
            const bool bandA = isMarkerA(at(j - 1));
            const auto run = static_cast<std::ptrdiff_t>(bandA ? MARKER_RUN_A : MARKER_RUN_B);
            while (j - cut < run && cut - 1 >= earliest && (bandA ? isMarkerA(at(cut - 1)) : isMarkerB(at(cut - 1)))) {
                --cut;
            }
        }
        placeUntil(cut);  // a run never reaches back past the previous flag
        if (opening_) {
            // What came before the opening marker belongs to no stream.
            spans_.clear();
            opening_ = false;
        } else if (!spans_.empty()) {
            spans_.back().endsBurst = true;
        }
        from = j;
    }

    const std::ptrdiff_t hold = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(HOLD_BACK), n - from);
    placeUntil(n - hold);
    std::copy(iq + 2 * (n - hold), iq + 2 * n, carry_.begin());
    carrySamples_ = static_cast<std::size_t>(hold);

    if (opening_) {
        std::size_t here = 0;
        for (const Span& s : spans_) here += s.samples;
        discardedOpening_ += here;
        if (discardedOpening_ > block_->markers.size()) {
            opening_ = false;  // no marker within a block's worth: this is the stream
        } else {
            spans_.clear();
        }
    }
}

// Gives out the held-back tail but for its samples that look like the
// start of a marker run: those stay held for the next block to settle, or
// go with a gap, whose dropped blocks held their flag. True when a span
// was placed.
bool SampleStream::releaseTail(bool beforeGap) {
    if (opening_) {
        // Before the opening marker the tail belongs to no stream.
        if (beforeGap) carrySamples_ = 0;
        return false;
    }
    const std::size_t markerLike = markerLikeEnd(carry_.data(), carrySamples_);
    const std::size_t signal = carrySamples_ - markerLike;
    if (signal > 0) {
        const auto cut = carry_.begin() + static_cast<std::ptrdiff_t>(2 * signal);
        std::copy(carry_.begin(), cut, lead_.begin());
        std::copy(cut, carry_.begin() + static_cast<std::ptrdiff_t>(2 * carrySamples_), carry_.begin());
        spans_.push_back({lead_.data(), signal, false});
    }
    carrySamples_ = beforeGap ? 0 : markerLike;
    return signal > 0;
}

ReadOutcome SampleStream::read(void* out, SampleFormat format, std::size_t maxSamples,
                               std::chrono::microseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!spansLeft()) {
        release();
        if (overflowPending_) {
            overflowPending_ = false;
            return {SOAPY_SDR_OVERFLOW, false};
        }
        std::unique_ptr<vqrhost::IqBlock> next = std::move(stashed_);
        if (!next) {
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()) +
                std::chrono::microseconds(999));
            next = queue_.pop(wait);
            if (!next) {
                // Delivery has stopped, for now or for good: the reader gets
                // the end of the last block rather than waiting for the next.
                if (releaseTail(false)) continue;
                return {SOAPY_SDR_TIMEOUT, false};
            }
            const bool gap = !firstBlock_ && next->droppedBefore > 0;
            firstBlock_ = false;
            if (gap) {
                // What came before the gap first, then the overflow, then
                // the block after it.
                stashed_ = std::move(next);
                overflowPending_ = true;
                releaseTail(true);
                continue;
            }
        }
        block_ = std::move(next);
        status_ = block_->status;
        prepare();
    }

    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::size_t step = bytesPerSample(format);
    std::size_t written = 0;
    bool endsBurst = false;
    while (written < maxSamples && spansLeft()) {
        const Span& span = spans_[spanIndex_];
        const std::size_t take = std::min(maxSamples - written, span.samples - spanOffset_);
        convertSamples(span.iq + 2 * spanOffset_, take, format, bytes + written * step);
        written += take;
        spanOffset_ += take;
        if (spanOffset_ == span.samples) {
            ++spanIndex_;
            spanOffset_ = 0;
            if (span.endsBurst) {
                endsBurst = true;
                break;
            }
        }
    }
    return {static_cast<int>(written), endsBurst};
}

}  // namespace vqrsoapy
