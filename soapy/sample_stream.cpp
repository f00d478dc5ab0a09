// SPDX-License-Identifier: MIT
#include "soapy/sample_stream.h"

#include <SoapySDR/Errors.h>

#include <algorithm>
#include <stdexcept>

#include "extio_client/marker_samples.h"

namespace vqrsoapy {

namespace {

using extio_client::isMarkerA;
using extio_client::isMarkerB;
using extio_client::MARKER_RUN_A;
using extio_client::MARKER_RUN_B;

// How many of the last of `n` samples look like a marker run's, at most
// the longest run.
std::size_t markerLikeEnd(const float* iq, std::size_t n) {
    std::size_t k = 0;
    while (k < MARKER_RUN_B && k < n && (isMarkerA(iq + 2 * (n - k - 1)) || isMarkerB(iq + 2 * (n - k - 1)))) ++k;
    return k;
}

}  // namespace

SampleStream::SampleStream(extio_client::BlockQueue& queue, std::size_t handles) : queue_(queue), handles_(handles) {
    if (queue.leadRoom() < HOLD_BACK) throw std::invalid_argument("the queue leaves no room for the held-back samples");
}

SampleStream::~SampleStream() {
    moveOn();
    if (stashed_) queue_.recycle(std::move(stashed_));
    if (afterRestart_) queue_.recycle(std::move(afterRestart_));
    for (Lent& l : lent_) queue_.recycle(std::move(l.block));
}

// Restarts may follow each other faster than the reader applies them: the
// first pending one ends the reader's call, the latest says what to
// discard.
void SampleStream::restart() {
    {
        std::lock_guard lock(marks_);
        latestRestart_ = queue_.pushedCount();
        if (restartBefore_.load() == NO_RESTART) restartBefore_.store(latestRestart_);
    }
    queue_.wakeReader();
}

void SampleStream::wake() { queue_.wakeReader(); }

void SampleStream::close() {
    closed_.store(true);
    queue_.wakeReader();
}

// The start of each reader call: a wake or close from now on ends its
// waits; a pending restart is applied.
std::optional<int> SampleStream::begin() {
    queue_.armWake();
    if (closed_.load()) return SOAPY_SDR_STREAM_ERROR;
    applyRestart();
    return std::nullopt;
}

void SampleStream::applyRestart() {
    if (restartBefore_.load() == NO_RESTART) return;
    std::uint64_t before = 0;
    {
        std::lock_guard lock(marks_);
        before = latestRestart_;
        restartBefore_.store(NO_RESTART);
    }
    moveOn();
    if (stashed_) queue_.recycle(std::move(stashed_));
    overflowPending_ = false;
    // Taken after the first restart, but queued before a later one.
    if (afterRestart_ && afterRestartCount_ <= before) queue_.recycle(std::move(afterRestart_));
    while (queue_.poppedCount() < before) {
        auto old = queue_.pop(std::chrono::steady_clock::duration::zero());
        if (!old) break;
        queue_.recycle(std::move(old));
    }
    carrySamples_ = 0;
    firstBlock_ = true;
    opening_ = true;
    discardedOpening_ = 0;
    if (afterRestart_) takeNext(std::move(afterRestart_));
}

// The next block for the call under way, waiting until `deadline`; none
// once a restart is pending, since what follows belongs to the next call,
// which applies it.
std::unique_ptr<extio_client::IqBlock> SampleStream::next(std::chrono::steady_clock::time_point deadline,
                                                          std::size_t needed) {
    if (restartBefore_.load() != NO_RESTART || afterRestart_) return nullptr;
    auto block = queue_.pop(std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()),
                            needed);
    const std::uint64_t before = restartBefore_.load();
    if (block && before != NO_RESTART && queue_.poppedCount() > before) {
        afterRestart_ = std::move(block);
        afterRestartCount_ = queue_.poppedCount();
        return nullptr;
    }
    return block;
}

// Done with the current block: back to the queue, or kept while pieces of
// it are lent.
void SampleStream::moveOn() {
    spans_.clear();
    spanIndex_ = 0;
    spanOffset_ = 0;
    if (!block_) return;
    if (blockPieces_ > 0) {
        lent_.push_back({std::move(block_), blockPieces_});
    } else {
        queue_.recycle(std::move(block_));
    }
    blockPieces_ = 0;
}

// Cuts the current block into spans: the held-back tail of the previous
// block, put in the room before it, and the block itself without marker
// samples, split at each marker; its own tail is held back for the next
// block.
void SampleStream::prepare() {
    const auto n = static_cast<std::ptrdiff_t>(block_->markers.size());
    const auto lead = static_cast<std::ptrdiff_t>(carrySamples_);
    float* first = block_->iq() - 2 * lead;
    std::copy(carry_.begin(), carry_.begin() + 2 * lead, first);
    const std::ptrdiff_t total = lead + n;
    const std::uint8_t* flags = block_->markers.data();
    cutOpensBlock_ = false;

    // Sample p of the lead and the block together.
    auto at = [&](std::ptrdiff_t p) { return first + 2 * p; };
    std::ptrdiff_t from = 0;  // first sample not yet in a span
    auto placeUntil = [&](std::ptrdiff_t to) {
        if (to > from) spans_.push_back({at(from), static_cast<std::size_t>(to - from), false, true});
    };

    // Most blocks have no flag at all: the queue says so, sparing the scan.
    const std::ptrdiff_t scanned = block_->flagged ? n : 0;
    for (std::ptrdiff_t j = 0; j < scanned; ++j) {
        if (flags[j] == 0) continue;
        const std::ptrdiff_t p = lead + j;
        std::ptrdiff_t cut = p;
        std::optional<bool> runBandA;  // the run's band, when its samples are at hand
        if (p >= 1) {
            const bool bandA = isMarkerA(at(p - 1));
            if (bandA || isMarkerB(at(p - 1))) runBandA = bandA;
            const auto run = static_cast<std::ptrdiff_t>(bandA ? MARKER_RUN_A : MARKER_RUN_B);
            while (p - cut < run && cut >= 1 && (bandA ? isMarkerA(at(cut - 1)) : isMarkerB(at(cut - 1)))) --cut;
        }
        placeUntil(cut);  // a run never reaches back past the previous flag
        if (opening_) {
            // What came before the opening marker belongs to no stream.
            spans_.clear();
            opening_ = false;
        } else if (spans_.empty()) {
            // Nothing of this block before the run: what the read has so
            // far came from the blocks before, and it ends there.
            cutOpensBlock_ = true;
        } else if (runBandA && runBandA == bandA_) {
            // A run in the band of the stream so far changes no rate: it
            // opens a later activation than the one that the reader opened
            // on (whose reads the plug-in decoded only after the restart).
            // What that activation's stop dropped leaves a jump here, so
            // the read ends before it, as at a restart.
            spans_.back().endsRead = true;
        } else {
            spans_.back().endsBurst = true;
        }
        if (runBandA) bandA_ = runBandA;
        from = p;
    }

    const std::ptrdiff_t hold = std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(HOLD_BACK), total - std::max(from, lead));
    placeUntil(total - hold);
    std::copy(at(total - hold), at(total), carry_.begin());
    carrySamples_ = static_cast<std::size_t>(hold);

    if (opening_) {
        std::size_t here = 0;
        for (const Span& s : spans_) here += s.samples;
        discardedOpening_ += here;
        if (discardedOpening_ > OPENING_SEARCH) {
            opening_ = false;  // no marker where it could be: this is the stream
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
        spans_.push_back({lead_.data(), signal, false, false});
    }
    carrySamples_ = beforeGap ? 0 : markerLike;
    return signal > 0;
}

// A block from the queue: cut into spans, or stashed behind the gap before
// it, whose report comes after the samples before the gap.
void SampleStream::takeNext(std::unique_ptr<extio_client::IqBlock> next) {
    const bool gap = !firstBlock_ && next->droppedBefore > 0;
    firstBlock_ = false;
    if (gap) {
        stashed_ = std::move(next);
        overflowPending_ = true;
        releaseTail(true);
        return;
    }
    block_ = std::move(next);
    status_ = block_->status;
    prepare();
}

// Spans to give out, waiting until `deadline` for a block; otherwise the
// overflow or the timeout to report.
std::optional<int> SampleStream::settle(std::chrono::steady_clock::time_point deadline) {
    while (!spansLeft()) {
        moveOn();
        if (overflowPending_) {
            overflowPending_ = false;
            return SOAPY_SDR_OVERFLOW;
        }
        if (stashed_) {
            block_ = std::move(stashed_);
            status_ = block_->status;
            prepare();
            continue;
        }
        auto block = next(deadline);
        if (!block) {
            // Delivery has stopped, for now or for good: the reader gets
            // the end of the last block rather than waiting for the next.
            if (releaseTail(false)) continue;
            return SOAPY_SDR_TIMEOUT;
        }
        takeNext(std::move(block));
    }
    return std::nullopt;
}

// The spans are given out and the reader wants `samples` more: the next
// block, waiting until `deadline` for as many as would fill the read, but
// nothing past a gap before its report.
bool SampleStream::fillFrom(std::chrono::steady_clock::time_point deadline, std::size_t samples) {
    if (overflowPending_ || stashed_) return false;
    const std::size_t perBlock = queue_.samplesPerBlock();
    auto block = next(deadline, (samples + perBlock - 1) / perBlock);
    if (!block) return false;
    moveOn();
    takeNext(std::move(block));
    return !cutOpensBlock_;
}

ReadOutcome SampleStream::read(void* out, SampleFormat format, std::size_t maxSamples,
                               std::chrono::microseconds timeout, bool onePiece) {
    if (auto code = begin()) return {*code, false};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (auto code = settle(deadline)) return {*code, false};

    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::size_t step = bytesPerSample(format);
    std::size_t written = 0;
    bool endsBurst = false;
    bool cut = false;  // at the end of a piece that ends the read
    do {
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
                if (onePiece || span.endsRead) {
                    cut = true;
                    break;
                }
            }
        }
    } while (!endsBurst && !cut && !onePiece && written < maxSamples && fillFrom(deadline, maxSamples - written));
    return {static_cast<int>(written), endsBurst};
}

AcquireOutcome SampleStream::acquire(std::chrono::microseconds timeout) {
    std::size_t handle = handles_.size();
    for (std::size_t k = 0; k < handles_.size(); ++k) {
        const std::size_t h = (nextHandle_ + k) % handles_.size();
        if (!handles_[h].out) {
            handle = h;
            break;
        }
    }
    if (handle == handles_.size()) return {SOAPY_SDR_STREAM_ERROR};
    if (auto code = begin()) return {*code};
    if (auto code = settle(std::chrono::steady_clock::now() + timeout)) return {*code};

    const Span& span = spans_[spanIndex_];
    const std::size_t samples = span.samples - spanOffset_;
    const float* iq = span.iq + 2 * spanOffset_;
    Handle& lent = handles_[handle];
    lent.out = true;
    if (span.inBlock) {
        lent.block = block_.get();
        ++blockPieces_;
    } else {
        // The held-back end lies in lead_, which the next timeout reuses.
        std::copy(iq, iq + 2 * samples, lent.own.begin());
        iq = lent.own.data();
        lent.block = nullptr;
    }
    ++spanIndex_;
    spanOffset_ = 0;
    nextHandle_ = (handle + 1) % handles_.size();
    return {static_cast<int>(samples), span.endsBurst, handle, iq};
}

SampleStream::Kept SampleStream::keepLent() {
    moveOn();
    Kept kept;
    for (Lent& l : lent_) {
        queue_.disown(*l.block);
        kept.blocks.push_back(std::move(l.block));
    }
    lent_.clear();
    // Moved whole, so that the rooms stay where the pieces point.
    kept.handles = std::move(handles_);
    handles_.clear();
    return kept;
}

void SampleStream::release(std::size_t handle) {
    if (handle >= handles_.size() || !handles_[handle].out) return;
    Handle& lent = handles_[handle];
    lent.out = false;
    const extio_client::IqBlock* block = lent.block;
    lent.block = nullptr;
    if (block == nullptr) return;
    if (block == block_.get()) {
        --blockPieces_;
        return;
    }
    for (std::size_t k = 0; k < lent_.size(); ++k) {
        if (lent_[k].block.get() != block) continue;
        if (--lent_[k].pieces == 0) {
            queue_.recycle(std::move(lent_[k].block));
            lent_[k] = std::move(lent_.back());
            lent_.pop_back();
        }
        return;
    }
}

}  // namespace vqrsoapy
